// Rules of the sign-in screen's fields and texts that depend on input.

import type { SignupEligibility } from "../../engine/apiTypes";

/** The authenticator-code field keeps digits only, at most six. */
export function authenticatorDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 6);
}

export function registrationUnavailableText(eligibility: SignupEligibility): string {
  const territory = eligibility.countryCode === "" ? "your territory" : eligibility.countryCode;
  return `New account registration is unavailable in ${territory}. Existing accounts can still sign in.`;
}

/** A device passphrase (QR pairing) and a password both need this many characters. */
export const PASSWORD_MIN_LENGTH = 12;
