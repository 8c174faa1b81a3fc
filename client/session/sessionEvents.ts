// The window events the session answers: the service refused the session's token (it
// ended elsewhere: revoked, expired, the password reset), and a transparency alert from
// the checkpoint checks. `ClientApp` listens while it exists.

import { tokenTag, UNAUTHORIZED_EVENT, type UnauthorizedDetail } from "../engine/api";
import { TRANSPARENCY_ALERT_EVENT } from "../engine/transparencyAlert";
import { resetSession, type ClientRefs, type ClientState, type ClientStateUpdate } from "./clientState";
import { clearResumeRecord } from "./sessionRecords";

export { TRANSPARENCY_ALERT_EVENT, UNAUTHORIZED_EVENT };

export const SESSION_ENDED_NOTICE = "Your session ended. Sign in again to continue.";
export const TRANSPARENCY_ALERT_TEXT = "A transparency verification failure blocked encrypted operations.";

/**
 * Listens on `target` (the window) and answers the unsubscribe. A refusal signs out only the
 * session whose token was refused, and only while it is the running one: a sign-in answered
 * 401 has no session, a sign-out in progress has ended its generation already, and a late
 * refusal of an earlier session's token leaves the next account signed in.
 */
export function listenToSessionEvents(
  target: EventTarget,
  update: (change: ClientStateUpdate) => void,
  refs: ClientRefs,
  clearResume: () => Promise<void> = clearResumeRecord,
): () => void {
  const onUnauthorized = (event: Event) => {
    const session = refs.stateRef.current.session;
    if (!session || refs.generation.ended) return;
    const detail = (event as CustomEvent<UnauthorizedDetail | undefined>).detail;
    if (detail?.tokenTag !== tokenTag(session.token)) return;
    refs.generation.end();
    // Queued where the vault close of the reset queues too, so the record is gone before
    // the vault closes.
    void refs.archiveSaveChain.run(clearResume).catch(() => undefined);
    update((s: ClientState) => ({ ...resetSession(s, refs), notice: SESSION_ENDED_NOTICE }));
  };
  const onAlert = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    update({ error: typeof detail === "string" && detail !== "" ? detail : TRANSPARENCY_ALERT_TEXT });
  };
  target.addEventListener(UNAUTHORIZED_EVENT, onUnauthorized);
  target.addEventListener(TRANSPARENCY_ALERT_EVENT, onAlert);
  return () => {
    target.removeEventListener(UNAUTHORIZED_EVENT, onUnauthorized);
    target.removeEventListener(TRANSPARENCY_ALERT_EVENT, onAlert);
  };
}
