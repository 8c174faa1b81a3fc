// A room of N messages drawn by the real message list, timed with React's profiler:
// the first render, then one new message appended the way a socket frame adds it.
import { Profiler, useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import type { ReactionSummary, TimelineMessage } from "../../engine/timeline";
import { MessageList, type ItemHandlers } from "../../views/timeline/MessageList";
import "../../views/styles.css";

interface BenchWindow {
  __itemRenders: number;
  __commits: { phase: string; actualDuration: number }[];
  __append: () => void;
  __ready: boolean;
}
const w = window as unknown as BenchWindow;
w.__itemRenders = 0;
w.__commits = [];

const query = new URLSearchParams(location.search);
const count = Number(query.get("messages") ?? "200");
const floor = query.get("floor") === "1";
const senders = ["acct-a", "acct-b", "acct-c"];
const start = Date.UTC(2026, 2, 1, 9, 0);

function message(i: number): TimelineMessage {
  const sender = senders[(i * 7) % 3]!;
  return {
    id: `m${i}`,
    senderAccountId: sender,
    senderDisplayName: sender.slice(5).toUpperCase(),
    senderHandle: `${sender}#0001`,
    createdAt: new Date(start + i * 97_000).toISOString(),
    kind: "message",
    plaintext: `Message ${i}: ${"the quick brown fox jumps over the lazy dog ".repeat(1 + (i % 4))}`,
    replyTo: i % 10 === 5 ? `m${i - 3}` : undefined,
  };
}

const reactions = new Map<string, ReactionSummary[]>([["m3", [{ emoji: "👍", count: 2, reactedByMe: false }]]]);

function Bench() {
  const [messages, setMessages] = useState(() => Array.from({ length: count }, (_, i) => message(i)));
  // The reduction hands the list fresh objects on every load; the bench does the same.
  w.__append = () => flushSync(() => setMessages((list) => [...list.map((m) => ({ ...m })), message(list.length)]));
  const byId = new Map(messages.map((m) => [m.id, m]));
  const handlersFor = (m: TimelineMessage): ItemHandlers => ({
    handlersKey: m.senderAccountId === "acct-a" ? "own" : "other",
    onReply: () => undefined,
    onThread: () => undefined,
    onReact: () => undefined,
    onAddReaction: () => undefined,
    onEdit: m.senderAccountId === "acct-a" ? () => undefined : undefined,
  });
  return (
    <Profiler id="timeline" onRender={(_id, phase, actualDuration) => w.__commits.push({ phase, actualDuration })}>
      <MessageList
        label="Messages in #bench"
        messages={messages}
        lead={<p className="system-event">You joined Bench · room encryption initialized</p>}
        lookupMessage={(id) => byId.get(id)}
        reactions={reactions}
        handlersFor={handlersFor}
      />
    </Profiler>
  );
}

/**
 * The floor: the same number of articles with the same text and the same nine buttons
 * each, in plain elements without any of the timeline's logic.
 */
function Floor() {
  const messages = Array.from({ length: count }, (_, i) => message(i));
  return (
    <Profiler id="floor" onRender={(_id, phase, actualDuration) => w.__commits.push({ phase, actualDuration })}>
      <div className="message-list">
        {messages.map((m) => (
          <article key={m.id} className="message">
            <div className="message-avatar">{m.senderDisplayName}</div>
            <div className="message-body">
              <p className="message-meta">
                <span>{m.senderDisplayName}</span>
                <time>{m.createdAt}</time>
              </p>
              <p className="message-text">{m.plaintext}</p>
            </div>
            <div className="message-actions">
              {["Edit", "Reply", "Open thread", "a", "b", "c", "d"].map((label) => (
                <button key={label} type="button">
                  {label}
                </button>
              ))}
            </div>
          </article>
        ))}
      </div>
    </Profiler>
  );
}

const mark = performance.now();
flushSync(() => createRoot(document.getElementById("root")!).render(floor ? <Floor /> : <Bench />));
(window as unknown as { __mountWall: number }).__mountWall = performance.now() - mark;
w.__ready = true;
