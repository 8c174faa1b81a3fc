// The common end of every flow that obtains a session, in its fixed order:
// record → resume record → preferences → keys → verification check → session →
// toast → checkpoint refresh (not awaited).

import type { Session } from "../engine/apiTypes";
import { persistPreparedDevice, type PreparedDevice } from "../security/deviceKeys";
import type { ClientState } from "./clientState";
import type { FlowContext } from "./flowContext";
import { loadLocalPreferences, saveResumeRecord } from "./sessionRecords";

export const DELAYED_VERIFICATION_TEXTS = {
  signIn:
    "Identity verification is delayed: witness quorum is unavailable. New encrypted sends and key sharing remain blocked.",
  qr: "The device is paired, but identity verification is delayed while the witness quorum is unavailable.",
  assisted: "Recovery completed, but identity verification is delayed while the witness quorum is unavailable.",
} as const;

export const SIGN_IN_TOASTS = {
  qr: "This device is paired and its keys are stored in the local encrypted vault.",
  biometric: "Local device vault unlocked with biometrics.",
  assisted:
    "Account identity recovered. Old devices were revoked; encrypted history without surviving keys remains unavailable.",
} as const;

/** One row of the finishing table: how a flow ends its sign-in. */
export interface FinishRow {
  /** Store the device record (only when new, so flows whose record exists store nothing). */
  storeRecord: boolean;
  /** The e-mail kept with a pending verification; none: the flow does not check it. */
  verificationEmail: ((session: Session) => string) | null;
  cleared: readonly (keyof ClientState)[];
  successToast: string | null;
  delayedToast: string | null;
  clearsTwoFactor: boolean;
  /** Extra work once the session is set (the assisted recovery resets the address). */
  afterSession?: (context: FlowContext) => void;
}

export async function finishSignIn(
  context: FlowContext,
  row: FinishRow,
  session: Session,
  prepared: PreparedDevice,
): Promise<void> {
  if (row.storeRecord) await persistPreparedDevice(prepared);
  await saveResumeRecord(session);
  const preferences = await loadLocalPreferences(session.account.id);
  context.update({ ...preferences, deviceKeys: prepared.keys });
  if (row.verificationEmail && session.emailVerificationRequired) {
    context.update({ pendingVerification: { session, email: row.verificationEmail(session) } });
    return;
  }
  const cleared = Object.fromEntries(row.cleared.map((field) => [field, null]));
  context.update({ ...cleared, session });
  row.afterSession?.(context);
  if (row.successToast) context.showToast(row.successToast);
  void context.refreshCheckpoint(context.engineSessionFor(session, prepared.keys)).catch(() => {
    if (row.delayedToast) context.showToast(row.delayedToast);
  });
  if (row.clearsTwoFactor) context.update({ twoFactorRequired: false });
}
