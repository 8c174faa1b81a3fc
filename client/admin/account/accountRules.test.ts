import { describe, expect, it } from "vitest";
import {
  codeDigits,
  mayScheduleDeletion,
  QR_STYLES,
  RECOVERY_BUNDLE_VERIFY_MAX_BYTES,
  recoveryBundleFileName,
  recoveryStatusLine,
  verificationLine,
} from "./accountRules";

const iso = (text: string) => `<${text}>`;

describe("account settings rules", () => {
  it("draws the three QR codes at their sizes and levels", () => {
    expect(QR_STYLES.twoFactor).toEqual({ size: 132, bgColor: "#fbf6ee", fgColor: "#1a1410", level: "M", marginSize: 1 });
    expect(QR_STYLES.pairing).toEqual({ size: 190, bgColor: "#fbf6ee", fgColor: "#1a1410", level: "M", marginSize: 2 });
    expect(QR_STYLES.comparison).toEqual({ size: 144 });
  });

  it.each([
    ["12a3b4", "1234"],
    ["1234567", "123456"],
    ["abc", ""],
    ["１２３", ""],
  ])("code input %j keeps %j", (typed, kept) => expect(codeDigits(typed)).toBe(kept));

  it.each([
    ["2026-12-17T23:30:00.000Z", "moxary-recovery-abcdef12-2026-12-17.json"],
    ["2026-12-18T00:00:00.000Z", "moxary-recovery-abcdef12-2026-12-18.json"],
  ])("a bundle created at %s is named %s", (createdAt, name) => {
    expect(recoveryBundleFileName("abcdef1234567890", createdAt)).toBe(name);
  });

  it("reads bundles up to 64 MiB", () => expect(RECOVERY_BUNDLE_VERIFY_MAX_BYTES).toBe(67_108_864));

  it.each([
    [1, true, "Verified password-protected bundle from <t> · identity generation 2 · 1 room-key record."],
    [3, false, "Verified unprotected bundle from <t> · identity generation 2 · 3 room-key records."],
  ])("verification line for %d records", (count, protectedBundle, line) => {
    expect(verificationLine({ createdAt: "t", passwordProtected: protectedBundle, identityGeneration: 2, roomKeyRecordCount: count }, iso)).toBe(line);
  });

  it.each([
    [{ bundleCreatedAt: null, bundleVerifiedAt: null }, "No recovery bundle has been recorded on this device."],
    [{ bundleCreatedAt: "c", bundleVerifiedAt: null }, "A bundle was saved on <c>, but its saved copy has not been verified yet."],
    [{ bundleCreatedAt: "c", bundleVerifiedAt: "v" }, "Last verified on this device: <v>."],
  ])("status line %#", (status, line) => expect(recoveryStatusLine(status, iso)).toBe(line));

  const form = { loaded: true, busy: false, password: "x".repeat(12), twoFactorEnabled: false, code: "", acknowledged: true };
  it.each<[string, Partial<typeof form>, boolean]>([
    ["ready without two-factor", {}, true],
    ["not loaded", { loaded: false }, false],
    ["busy", { busy: true }, false],
    ["11-character password", { password: "x".repeat(11) }, false],
    ["two-factor without code", { twoFactorEnabled: true }, false],
    ["two-factor with 6 digits", { twoFactorEnabled: true, code: "123456" }, true],
    ["not ticked", { acknowledged: false }, false],
  ])("deletion %s: %s", (_name, change, want) => expect(mayScheduleDeletion({ ...form, ...change })).toBe(want));
});
