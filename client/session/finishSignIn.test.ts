import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "../engine/apiTypes";
import type { PreparedDevice } from "../security/deviceKeys";
import { createClientRefs, initialClientState, type ClientState } from "./clientState";
import { finishSignIn } from "./finishSignIn";
import type { FlowContext } from "./flowContext";
import { QR_ROW } from "./qrSignIn";
import { ASSISTED_RECOVERY_ROW, RECOVERY_BUNDLE_ROW } from "./recoveryFlows";
import { BIOMETRIC_ROW } from "./deviceFlows";
import { authenticateRow } from "./signIn";

const order = vi.hoisted(() => [] as string[]);
vi.mock(import("../security/deviceKeys"), async (original) => ({
  ...(await original()),
  persistPreparedDevice: async () => void order.push("persist"),
}));
vi.mock(import("./sessionRecords"), async (original) => ({
  ...(await original()),
  saveResumeRecord: async () => void order.push("resume"),
  loadLocalPreferences: async () => {
    order.push("preferences");
    return { theme: "light", systemNotificationsEnabled: false, presence: "online", archiveEntries: [], archiveLoaded: true };
  },
}));

const session = (verify: boolean): Session => ({
  token: "t",
  email: "Ada@Example.test",
  deviceId: "d",
  credentialHash: "h",
  identityGeneration: 1,
  account: { id: "a", username: "ada", handle: "ada#1", discriminator: "1" },
  emailVerificationRequired: verify,
  verificationDeliveryFailed: false,
});
const prepared = { keys: { signingPublicKey: "k" }, isNew: true } as unknown as PreparedDevice;

function context(refresh: () => Promise<unknown>) {
  let state: ClientState = { ...initialClientState, twoFactorRequired: true, pendingCredentialHash: "p", onboardingToken: "o", recoveryToken: "r" };
  const flow: FlowContext = {
    state: () => state,
    update(change) {
      const patch = typeof change === "function" ? change(state) : change;
      order.push(`update ${Object.keys(patch).sort().join(",")}`);
      state = { ...state, ...patch };
    },
    refs: createClientRefs(),
    showToast: (text) => void order.push(`toast ${text}`),
    replaceAddress: (url) => void order.push(`address ${url}`),
    userAgent: "test",
    engineSessionFor: () => ({}) as never,
    refreshCheckpoint: () => {
      order.push("refresh");
      return refresh();
    },
    sleep: async () => undefined,
    now: () => 0,
  };
  return { flow, state: () => state };
}

beforeEach(() => void order.splice(0));

describe("finishing a sign-in", () => {
  it("runs record → resume → preferences → keys → session → toast → refresh (not awaited) → two-factor off", async () => {
    const c = context(() => new Promise(() => undefined));
    await finishSignIn(c.flow, authenticateRow("ada@example.test"), session(false), prepared);
    expect(order).toEqual([
      "persist",
      "resume",
      "preferences",
      "update archiveEntries,archiveLoaded,deviceKeys,presence,systemNotificationsEnabled,theme",
      "update onboardingToken,pendingCredentialHash,session",
      "refresh",
      "update twoFactorRequired",
    ]);
    expect(c.state().session?.token).toBe("t");
    expect(c.state().twoFactorRequired).toBe(false);
  });

  it("stops at the verification page, keeping the keys and the e-mail the row names", async () => {
    const c = context(async () => undefined);
    await finishSignIn(c.flow, QR_ROW, session(true), prepared);
    expect(c.state().session).toBeNull();
    expect(c.state().deviceKeys).toBe(prepared.keys);
    expect(c.state().pendingVerification?.email).toBe("Ada@Example.test");
    expect(order).not.toContain("refresh");
  });

  it.each([
    ["password road", authenticateRow("typed@example.test"), ["onboardingToken", "pendingCredentialHash"], null, true],
    ["QR pairing", QR_ROW, ["onboardingToken", "pendingCredentialHash"], "This device is paired and its keys are stored in the local encrypted vault.", false],
    ["biometric unlock", BIOMETRIC_ROW, ["onboardingToken", "pendingCredentialHash"], "Local device vault unlocked with biometrics.", false],
    ["recovery bundle", { ...RECOVERY_BUNDLE_ROW, verificationEmail: () => "x" }, ["pendingCredentialHash"], null, true],
    ["assisted recovery", ASSISTED_RECOVERY_ROW, ["onboardingToken", "pendingCredentialHash", "recoveryChallenge", "recoveryToken"], "Account identity recovered. Old devices were revoked; encrypted history without surviving keys remains unavailable.", false],
  ] as const)("%s clears its fields, shows its toast and resets two-factor as its row says", async (_name, row, cleared, toast, twoFactorOff) => {
    const c = context(async () => undefined);
    await finishSignIn(c.flow, row, session(false), prepared);
    const sessionUpdate = order.find((entry) => entry.includes("session"));
    expect(sessionUpdate).toBe(`update ${[...cleared, "session"].sort().join(",")}`);
    expect(order.filter((entry) => entry.startsWith("toast"))).toEqual(toast ? [`toast ${toast}`] : []);
    expect(c.state().twoFactorRequired).toBe(!twoFactorOff);
    expect(order.includes("persist")).toBe(row.storeRecord);
  });

  it.each([
    ["password road", authenticateRow("a"), "Identity verification is delayed: witness quorum is unavailable. New encrypted sends and key sharing remain blocked."],
    ["QR pairing", QR_ROW, "The device is paired, but identity verification is delayed while the witness quorum is unavailable."],
    ["assisted recovery", ASSISTED_RECOVERY_ROW, "Recovery completed, but identity verification is delayed while the witness quorum is unavailable."],
    ["biometric unlock", BIOMETRIC_ROW, null],
  ] as const)("a failed refresh after the %s shows its delayed-verification toast", async (_name, row, toast) => {
    const c = context(async () => {
      throw new Error("quorum");
    });
    await finishSignIn(c.flow, row, session(false), prepared);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const delayed = order.filter((entry) => entry.startsWith("toast") && entry.includes("delayed"));
    expect(delayed).toEqual(toast ? [`toast ${toast}`] : []);
    expect(c.state().session).not.toBeNull();
  });
});
