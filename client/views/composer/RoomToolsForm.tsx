import { CalendarPlus, ListChecks, ShieldCheck } from "lucide-react";
import { useState, type FormEvent } from "react";
import {
  EVENT_DESCRIPTION_LIMIT,
  EVENT_TITLE_LIMIT,
  POLL_OPTIONS_SENT,
  POLL_OPTIONS_TEXT_LIMIT,
  POLL_QUESTION_LIMIT,
  localTimeToIso,
  pollOptions,
  pollReady,
} from "./roomTools";

export interface RoomToolsFormProps {
  busy: boolean;
  onPoll: (question: string, options: string[], closesAt: string | undefined) => void;
  onEvent: (title: string, description: string, startsAt: string) => void;
}

export function RoomToolsForm({ busy, onPoll, onEvent }: Readonly<RoomToolsFormProps>) {
  const [tab, setTab] = useState<"poll" | "event">("poll");
  const [question, setQuestion] = useState("");
  const [optionsText, setOptionsText] = useState("Yes\nNo");
  const [closesAt, setClosesAt] = useState("");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [startsAt, setStartsAt] = useState("");
  const eventTime = localTimeToIso(startsAt);

  function submitPoll(event: FormEvent) {
    event.preventDefault();
    if (busy || !pollReady(question, optionsText)) return;
    onPoll(question.trim(), pollOptions(optionsText).slice(0, POLL_OPTIONS_SENT), localTimeToIso(closesAt));
  }

  function submitEvent(event: FormEvent) {
    event.preventDefault();
    if (busy || title.trim() === "" || !eventTime) return;
    onEvent(title.trim(), description.trim(), eventTime);
  }

  return (
    <div className="room-tools-form">
      <div className="room-tool-tabs" role="tablist" aria-label="Room tool">
        <button type="button" role="tab" aria-selected={tab === "poll"} className={tab === "poll" ? "is-active" : undefined} onClick={() => setTab("poll")}>
          <ListChecks size={15} aria-hidden="true" /> Poll
        </button>
        <button type="button" role="tab" aria-selected={tab === "event"} className={tab === "event" ? "is-active" : undefined} onClick={() => setTab("event")}>
          <CalendarPlus size={15} aria-hidden="true" /> Event
        </button>
      </div>
      {tab === "poll" ? (
        <form onSubmit={submitPoll}>
          <label>
            Question
            <input required maxLength={POLL_QUESTION_LIMIT} value={question} onChange={(event) => setQuestion(event.target.value)} />
          </label>
          <label>
            Options · one per line
            <textarea required rows={6} maxLength={POLL_OPTIONS_TEXT_LIMIT} value={optionsText} onChange={(event) => setOptionsText(event.target.value)} />
          </label>
          <label>
            Close time · optional
            <input type="datetime-local" value={closesAt} onChange={(event) => setClosesAt(event.target.value)} />
          </label>
          <button type="submit" className="primary-button" disabled={busy || !pollReady(question, optionsText)}>
            Create encrypted poll
          </button>
        </form>
      ) : (
        <form onSubmit={submitEvent}>
          <label>
            Title
            <input required maxLength={EVENT_TITLE_LIMIT} value={title} onChange={(event) => setTitle(event.target.value)} />
          </label>
          <label>
            When
            <input required type="datetime-local" value={startsAt} onChange={(event) => setStartsAt(event.target.value)} />
          </label>
          <label>
            Description
            <textarea rows={5} maxLength={EVENT_DESCRIPTION_LIMIT} value={description} onChange={(event) => setDescription(event.target.value)} />
          </label>
          <button type="submit" className="primary-button" disabled={busy || title.trim() === "" || !eventTime}>
            Create encrypted event
          </button>
        </form>
      )}
      <p className="room-tool-privacy">
        <ShieldCheck size={14} aria-hidden="true" /> Titles, options, votes, descriptions, and dates are encrypted inside ordinary room events.
      </p>
    </div>
  );
}
