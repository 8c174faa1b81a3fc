// The operations the signed-in frame starts from its controls: each reads the latest
// client state, calls the engine, and reports through the state (busy, error, toast).
// A failure's message goes to `error` (where the open dialog's form shows it) and to
// the toast, so an operation started outside a dialog never fails silently; starting,
// answering and blocking a private conversation are the exception: their failures go to
// the diagnostic console, and the person sees the busy state end.

import { apiClient } from "../../engine/apiClient";
import type { Den, DenMember, DirectConversation, DiscoveredDen, NotificationScope, NotificationSettingLevel } from "../../engine/apiTypes";
import {
  addDirectReaction,
  answerDirectRequest,
  bindsCurrentIdentities,
  editDirectMessage,
  redactDirectMessage,
  sendDirectText,
  startDirectConversation,
  toggleBlock,
  toggleDirectReaction,
} from "../../engine/direct";
import type { Attachment } from "../../engine/eventPayload";
import {
  GOVERNANCE_TEXTS,
  createDenAndKeys,
  createInviteForDen,
  denCreatedText,
  enableDenRecovery,
  joinDenWithInvite,
  joinedText,
  recoverRoomKey,
  revokeMembership,
} from "../../engine/governance";
import {
  addRoomReaction,
  createCalendarEvent,
  createPoll,
  editRoomMessage,
  redactRoomMessage,
  sendRoomText,
  sendThreadReply,
  togglePin,
  togglePollVote,
  toggleRoomReaction,
} from "../../engine/messages";
import type { EngineSession } from "../../engine/engineSession";
import type { ReactionSummary, TimelineMessage } from "../../engine/timeline";
import type { ClientContextValue } from "../../session/clientContext";
import { errorMessage } from "../../session/errorMessage";
import { logError } from "../../session/utilities";
import { INVITE_COPIED, INVITE_COPY_FAILED } from "../dialogs/inviteLink";
import { joinDiscoveredDen } from "../dialogs/discoveryJoin";
import type { ReportCategory } from "../report/reportRules";

export const REPORT_SUBMITTED = "Report submitted under the disclosure contract you approved.";

interface RunOptions {
  /** Set `busy` (and clear `error`) while it runs. */
  busy?: boolean;
  /** Fail again after reporting, for callers that keep their input on failure. */
  rethrow?: boolean;
  /** Report a failure to the diagnostic console only. */
  console?: boolean;
}

export type ShellOperations = ReturnType<typeof createShellOperations>;

export function createShellOperations(client: () => ClientContextValue) {
  const state = () => client().state;
  const update: ClientContextValue["update"] = (patch) => client().update(patch);

  async function run<T>(work: (engine: EngineSession) => Promise<T>, options: RunOptions = {}): Promise<T | undefined> {
    const engine = client().engine;
    if (!engine) return undefined;
    if (options.busy) update({ busy: true, error: null });
    // Once the session has ended (a sign-out while this ran), its outcome concerns nobody.
    const ended = () => engine.signal?.aborted === true;
    try {
      const outcome = await work(engine);
      return ended() ? undefined : outcome;
    } catch (failure) {
      if (ended()) return undefined;
      if (options.console) {
        logError(failure);
        return undefined;
      }
      const text = errorMessage(failure);
      update({ error: text, toast: text });
      if (options.rethrow) throw failure;
      return undefined;
    } finally {
      if (options.busy) update({ busy: false });
    }
  }

  const selectedRoom = () => client().views.selectedRoom;
  const selectedDirect = () => client().views.selectedDirect;

  return {
    // --- writing in the open conversation (the composer keeps its input on failure) ---
    async sendRoom(text: string, attachment: Attachment | null) {
      const sent = await run((e) => sendRoomText(e, selectedRoom(), text, attachment ?? undefined, state().roomReplyTo?.id), { rethrow: true });
      if (sent) update({ roomReplyTo: null });
    },
    async sendThread(text: string, attachment: Attachment | null) {
      await run((e) => sendThreadReply(e, selectedRoom(), text, attachment ?? undefined, state().openThreadId), { rethrow: true });
    },
    async sendDirect(text: string, attachment: Attachment | null) {
      const sent = await run((e) => sendDirectText(e, selectedDirect(), text, attachment ?? undefined, state().directReplyTo?.id), { rethrow: true });
      if (sent) update({ directReplyTo: null });
    },

    room: {
      react: (message: TimelineMessage, reaction: ReactionSummary) => void run((e) => toggleRoomReaction(e, selectedRoom(), message.id, reaction)),
      addReaction: (message: TimelineMessage, emoji: string) => void run((e) => addRoomReaction(e, selectedRoom(), message.id, emoji)),
      edit: (message: TimelineMessage) => void run((e) => editRoomMessage(e, selectedRoom(), message)),
      remove: (message: TimelineMessage) => void run((e) => redactRoomMessage(e, selectedRoom(), message)),
      pin: (message: TimelineMessage) => void run((e) => togglePin(e, selectedRoom(), message)),
      vote: (message: TimelineMessage, optionId: string, voted: boolean) => void run((e) => togglePollVote(e, selectedRoom(), message, optionId, voted)),
    },
    direct: {
      react: (message: TimelineMessage, reaction: ReactionSummary) => void run((e) => toggleDirectReaction(e, selectedDirect(), message.id, reaction)),
      addReaction: (message: TimelineMessage, emoji: string) => void run((e) => addDirectReaction(e, selectedDirect(), message.id, emoji)),
      edit: (message: TimelineMessage) => void run((e) => editDirectMessage(e, selectedDirect(), message)),
      remove: (message: TimelineMessage) => void run((e) => redactDirectMessage(e, selectedDirect(), message)),
    },

    async createPoll(question: string, options: string[], closesAt: string | undefined) {
      const done = await run(async (e) => {
        await createPoll(e, selectedRoom(), question, options, closesAt);
        return true;
      }, { busy: true });
      if (done) update({ modal: null });
    },
    async createEvent(title: string, description: string, startsAt: string) {
      const done = await run(async (e) => {
        await createCalendarEvent(e, selectedRoom(), title, description, startsAt);
        return true;
      }, { busy: true });
      if (done) update({ modal: null });
    },

    // --- Dens, invites and members ---
    async createInvite(den: Den) {
      const invite = await run((e) => createInviteForDen(e, den.id), { busy: true });
      if (!invite) return;
      if (den.id !== state().selectedDenId) client().actions.selectDen(den.id);
      update({ invite, modal: "invite" });
    },
    copyInviteLink(link: string) {
      const done = navigator.clipboard?.writeText(link) ?? Promise.reject(new Error("no clipboard"));
      done.then(
        () => update({ toast: INVITE_COPIED }),
        () => update({ toast: INVITE_COPY_FAILED }),
      );
    },
    async createDen(name: string, displayName: string) {
      const creation = await run((e) => createDenAndKeys(e, name, displayName), { busy: true });
      if (!creation) return;
      await client().actions.loadDens().catch(() => undefined);
      client().actions.selectDen(creation.den.id);
      update({ modal: null, error: null, denCreation: creation, toast: denCreatedText(creation.den.name) });
    },
    async enableDenRecovery() {
      const creation = state().denCreation;
      if (!creation) return;
      const done = await run(async (e) => {
        await enableDenRecovery(e, creation);
        return true;
      }, { busy: true });
      if (done) update({ denCreation: null, toast: GOVERNANCE_TEXTS.recoveryEnabled });
    },
    async recoverRoomKey(secret: string) {
      const request = state().roomRecoveryRequest;
      if (!request) return;
      const done = await run(async (e) => {
        await recoverRoomKey(e, request, secret);
        return true;
      }, { busy: true });
      if (done) update({ toast: GOVERNANCE_TEXTS.roomKeyRecovered });
    },
    async joinWithInvite(code: string, displayName: string) {
      const outcome = await run((e) => joinDenWithInvite(e, code, displayName), { busy: true });
      if (!outcome) return;
      if ("joined" in outcome) {
        await client().actions.loadDens().catch(() => undefined);
        client().actions.selectDen(outcome.joined.id);
        update({ modal: null, error: null, toast: joinedText(outcome.joined.name) });
      } else {
        update({ modal: null, error: null, toast: GOVERNANCE_TEXTS.admissionRequested });
        await client().actions.loadAdmissionRequests().catch(() => undefined);
      }
    },
    /** The joined Den, or undefined when the join waits as a request (the dialog then closes). */
    async joinDiscovered(den: DiscoveredDen, displayName: string): Promise<Den | undefined> {
      const engine = client().engine;
      if (!engine) throw new Error("Sign in again to join a Den");
      const joined = await joinDiscoveredDen(engine, den, displayName);
      if (!joined) {
        update({ modal: null, toast: GOVERNANCE_TEXTS.admissionRequested });
        await client().actions.loadAdmissionRequests().catch(() => undefined);
      }
      return joined;
    },
    async afterDiscoveryJoin(den: Den) {
      await client().actions.loadDens().catch(() => undefined);
      client().actions.selectDen(den.id);
      update({ modal: null, toast: joinedText(den.name) });
    },
    async revoke(member: DenMember, ban: boolean) {
      const den = client().views.selectedDen;
      if (!den) return;
      const notice = await run((e) => revokeMembership(e, den, member, ban), { busy: true });
      if (!notice) return;
      update({ toast: notice });
      await Promise.all([client().actions.loadDens(), client().actions.loadRoomsAndMembers()]).catch(() => undefined);
    },

    // --- direct conversations ---
    async startDirect(member: DenMember) {
      const open = { view: "direct", encryptionPopoverOpen: false, mobileNavOpen: false } as const;
      // The service answers a request for a person with the conversation still running with
      // them (pending either way, or accepted), and that one is bound already: binding and
      // pinning it again would be refused, so it is opened as it is. A declined one is over:
      // a new request is made.
      // One bound to an identity either side has since recovered from is over too: no admission
      // can hold for it again, so it is passed over (the service hands out a new one).
      const running = state().directConversations.filter(
        (conversation) => conversation.peerAccountId === member.accountId && conversation.status !== "declined",
      );
      for (const conversation of running) {
        if ((await run((e) => bindsCurrentIdentities(e, conversation.id, member))) === false) continue;
        update({ ...open, selectedDirectId: conversation.id });
        return;
      }
      const conversation = await run((e) => startDirectConversation(e, member), { busy: true, console: true });
      if (!conversation) return;
      await client().actions.loadDirectConversations().catch(() => undefined);
      update({ ...open, selectedDirectId: conversation.id });
    },
    async answerRequest(conversation: DirectConversation, accept: boolean) {
      const notice = await run((e) => answerDirectRequest(e, conversation.id, accept ? "accept" : "decline"), {
        busy: true,
        console: true,
      });
      if (!notice) return;
      update({ toast: notice });
      await client().actions.loadDirectConversations().catch(() => undefined);
    },
    async toggleBlock(conversation: DirectConversation) {
      const notice = await run((e) => toggleBlock(e, conversation), { busy: true, console: true });
      if (!notice) return;
      update({ toast: notice });
      await client().actions.loadDirectConversations().catch(() => undefined);
    },

    // --- notifications and reports ---
    async updateNotification(scope: NotificationScope, level: NotificationSettingLevel, scopeId?: string) {
      const token = state().session?.token;
      if (!token) return;
      await apiClient.updateNotificationSetting(token, scope, level, scopeId ?? null);
      await client().actions.loadNotificationState();
    },
    markAllRead() {
      client()
        .actions.markReadAndRefresh("all")
        .catch((failure: unknown) => console.error(failure));
    },
    async previewReport(category: ReportCategory, description: string, evidence: TimelineMessage | undefined) {
      const { session } = state();
      const conversation = selectedDirect();
      if (!session || !conversation) throw new Error("Choose a conversation to report");
      const item = evidence
        ? {
            messageId: evidence.id,
            text: evidence.plaintext,
            clientVisibleTimestamp: evidence.createdAt,
            envelopeTimestamp: evidence.receivedAt ?? evidence.createdAt,
            conversationId: conversation.id,
          }
        : { kind: "reporter_description", clientVisibleTimestamp: new Date().toISOString() };
      return apiClient.previewTicket(session.token, {
        category: "abuse_report",
        targetRefs: {
          reportedAccountId: conversation.peerAccountId,
          reportedUsernameAsSeen: conversation.peerUsername,
          reportCategory: category,
          reporterDescription: description,
          conversationId: conversation.id,
        },
        selectedEvidenceMetadata: { items: [item] },
      });
    },
    async submitReport(previewHash: string) {
      const token = state().session?.token;
      if (!token) return;
      update({ busy: true, error: null });
      try {
        const { ticketId } = await apiClient.createTicket(token, previewHash);
        await apiClient.submitTicket(token, ticketId, previewHash);
        update({ modal: null, toast: REPORT_SUBMITTED });
      } catch (failure) {
        update({ error: errorMessage(failure) });
      } finally {
        update({ busy: false });
      }
    },
  };
}
