// Rules and texts of the account settings dialog that are not drawing.

export const ONBOARDING_POLL_MS = 3_000;

/** QR renderings: two-factor set-up, the pairing link, and a pending device's comparison code. */
export const QR_STYLES = {
  twoFactor: { size: 132, bgColor: "#fbf6ee", fgColor: "#1a1410", level: "M", marginSize: 1 },
  pairing: { size: 190, bgColor: "#fbf6ee", fgColor: "#1a1410", level: "M", marginSize: 2 },
  /** The renderer's own defaults: black on white, level L, no quiet zone. */
  comparison: { size: 144 },
} as const;

/** Code inputs keep only decimal digits, at most six. */
export function codeDigits(typed: string): string {
  return typed.replace(/[^0-9]/g, "").slice(0, 6);
}

export const PASSWORD_MIN = 12;

export const RECOVERY_BUNDLE_VERIFY_MAX_BYTES = 67_108_864;
export const BUNDLE_TOO_LARGE = "That recovery bundle is too large to verify on this device";
export const NO_RECOVERY_AUTHORITY = "This device does not hold the account recovery authority";
export const COMPARE_FIRST = "Compare the QR code or short code on both devices and confirm the match first.";
export const WRONG_DEVICE_PASSPHRASE = "That passphrase did not open this device's enrolled key vault";
export const REVOCATION_REASON = "Removed by account member from device settings";

/** The bundle's calendar date is its UTC date: a late-evening bundle west of Greenwich carries the next day. */
export function recoveryBundleFileName(accountId: string, createdAt: string): string {
  return `moxary-recovery-${accountId.slice(0, 8)}-${createdAt.slice(0, 10)}.json`;
}

export interface BundleSummaryView {
  createdAt: string;
  passwordProtected: boolean;
  identityGeneration: number;
  roomKeyRecordCount: number;
}

export function verificationLine(info: BundleSummaryView, localDateTime: (iso: string) => string): string {
  const records = info.roomKeyRecordCount === 1 ? "record" : "records";
  return (
    `Verified ${info.passwordProtected ? "password-protected" : "unprotected"} bundle from ${localDateTime(info.createdAt)}` +
    ` · identity generation ${info.identityGeneration} · ${info.roomKeyRecordCount} room-key ${records}.`
  );
}

export function recoveryStatusLine(
  status: { bundleCreatedAt: string | null; bundleVerifiedAt: string | null },
  localDateTime: (iso: string) => string,
): string {
  if (status.bundleVerifiedAt) return `Last verified on this device: ${localDateTime(status.bundleVerifiedAt)}.`;
  if (status.bundleCreatedAt) {
    return `A bundle was saved on ${localDateTime(status.bundleCreatedAt)}, but its saved copy has not been verified yet.`;
  }
  return "No recovery bundle has been recorded on this device.";
}

export function savedBundleNotice(passwordProtected: boolean): string {
  return passwordProtected
    ? "Password-protected recovery bundle saved. Keep the file and password in separate safe places, then verify the saved copy below."
    : "Recovery bundle saved without a password. Anyone with the file can recover the account, so keep it in a secure location and verify the saved copy below.";
}

export function mayScheduleDeletion(form: {
  loaded: boolean;
  busy: boolean;
  password: string;
  twoFactorEnabled: boolean;
  code: string;
  acknowledged: boolean;
}): boolean {
  return (
    form.loaded &&
    !form.busy &&
    form.password.length >= PASSWORD_MIN &&
    (!form.twoFactorEnabled || /^[0-9]{6}$/.test(form.code)) &&
    form.acknowledged
  );
}
