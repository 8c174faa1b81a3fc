import { describe, expect, it, vi } from "vitest";
import {
  addressFields,
  createClientRefs,
  initialClientState,
  resetSession,
  SESSION_RESET_RULES,
  type ClientState,
} from "./clientState";

// What a sign-out keeps, written from the state table; the fields marked "owned" are kept
// there but are a secret of the account that left or name it, so a sign-out clears them.
const KEPT = [
  "signupEligibility",
  "biometricProfiles",
  "passwordResetMode",
  "notice",
  "busy",
  "error",
  "toast",
  "modal",
  "adminTab",
  "encryptionPopoverOpen",
  "callOpen",
  "mobileNavOpen",
  "theme",
  "systemNotificationsEnabled",
  "unlockBusy",
];
const OWNED = [
  "pendingVerification",
  "localDeviceResetEmail",
  "pendingCredentialHash",
  "onboardingToken",
  "verifyEmailToken",
  "resetToken",
  "recoveryToken",
  "recoveryChallenge",
  "resetEmail",
  "invite",
];
const CLEARED = [
  "session",
  "deviceKeys",
  "twoFactorRequired",
  "dens",
  "rooms",
  "members",
  "directConversations",
  "notificationState",
  "pendingKeyApprovals",
  "admissionRequests",
  "view",
  "selectedDenId",
  "selectedRoomId",
  "selectedDirectId",
  "roomKey",
  "directKey",
  "safetyNumber",
  "roomMessages",
  "directMessages",
  "roomReplyTo",
  "directReplyTo",
  "openThreadId",
  "denCreation",
  "roomRecoveryRequest",
  "contextMenu",
  "searchOpen",
  "searchQuery",
  "archiveEntries",
  "archiveLoaded",
  "presence",
  "deviceUnlockStatus",
  "screenLockEnabled",
  "locked",
  "realtimeConnected",
];

// A value unlike every initial value, per field type.
function dirty(field: keyof ClientState): unknown {
  const initial = initialClientState[field];
  if (typeof initial === "boolean") return !initial;
  if (Array.isArray(initial)) return [{ id: `${field}-1` }];
  if (field === "view") return "direct";
  if (field === "theme") return "light";
  if (field === "presence") return "dnd";
  if (field === "modal") return "admin";
  return `${field}-value`;
}

describe("resetSession", () => {
  it("has a rule for each of the 59 fields and no other", () => {
    expect(Object.keys(initialClientState).sort()).toEqual(Object.keys(SESSION_RESET_RULES).sort());
    expect(Object.keys(initialClientState)).toHaveLength(59);
    expect([...KEPT, ...OWNED, ...CLEARED].sort()).toEqual(Object.keys(initialClientState).sort());
  });

  it.each([
    ...KEPT.map((field) => [field, "kept"] as const),
    ...[...OWNED, ...CLEARED].map((field) => [field, "cleared"] as const),
  ])("%s is %s", (field, want) => {
    const key = field as keyof ClientState;
    const state = { ...initialClientState, [key]: dirty(key) } as ClientState;
    const after = resetSession(state, createClientRefs(), () => Promise.resolve());
    expect(after[key]).toEqual(want === "kept" ? state[key] : initialClientState[key]);
  });

  it("closes the vault only after the archive writes queued before it, even failed ones", async () => {
    const refs = createClientRefs();
    const order: string[] = [];
    let finishWrite!: () => void;
    void refs.archiveSaveChain
      .run(() => new Promise<void>((resolve) => (finishWrite = resolve)).then(() => void order.push("write")))
      .catch(() => undefined);
    void refs.archiveSaveChain.run(() => Promise.reject(new Error("disk full"))).catch(() => undefined);
    const close = vi.fn(async () => void order.push("close"));
    refs.lastSeenRoomMessage.set("room-1", "message-1");
    refs.splitViewBlocked.current = true;
    refs.composerDrafts.update("room:room-1", { text: "unsent words" });

    resetSession({ ...initialClientState }, refs, close);
    expect(refs.lastSeenRoomMessage.size).toBe(0);
    expect(refs.splitViewBlocked.current).toBe(false);
    expect(refs.composerDrafts.get("room:room-1").text).toBe("");
    await Promise.resolve();
    expect(close).not.toHaveBeenCalled();
    finishWrite();
    await refs.archiveSaveChain.drain();
    expect(order).toEqual(["write", "close"]);
  });
});

describe("addressFields", () => {
  it.each([
    ["/verify-email", "?token=abc", { verifyEmailToken: "abc", resetToken: null, recoveryToken: null, passwordResetMode: false }],
    ["/reset-password", "?token=r1", { verifyEmailToken: null, resetToken: "r1", recoveryToken: null, passwordResetMode: true }],
    ["/reset-password", "", { verifyEmailToken: null, resetToken: null, recoveryToken: null, passwordResetMode: true }],
    ["/recover-account", "?token=t", { verifyEmailToken: null, resetToken: null, recoveryToken: "t", passwordResetMode: false }],
    ["/", "?token=x", { verifyEmailToken: null, resetToken: null, recoveryToken: null, passwordResetMode: false }],
  ])("%s%s", (pathname, search, want) => {
    expect(addressFields({ pathname, search })).toEqual(want);
  });
});
