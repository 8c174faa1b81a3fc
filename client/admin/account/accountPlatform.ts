// Platform pieces the account dialog uses: the biometric vault unlock and the
// recovery-bundle save paths. Until the session layer's own versions are in place
// the dialog reports biometrics unavailable and saves a bundle as a download.

import { downloadText } from "../shared/textTransfer";

export interface BiometricProfile {
  email: string;
}

export async function isPlatformAuthenticatorAvailable(): Promise<boolean> {
  return false;
}

export async function listBiometricProfiles(): Promise<BiometricProfile[]> {
  return [];
}

export async function enrollBiometricUnlock(_email: string, _passphrase: string, _label: string): Promise<void> {
  throw new Error("This platform does not expose a compatible biometric/passkey vault-unwrapping capability.");
}

export async function removeBiometricProfile(_email: string): Promise<void> {}

export async function saveRecoveryBundleFile(text: string, suggestedName: string): Promise<{ saved: boolean; method: string }> {
  downloadText(suggestedName, text);
  return { saved: true, method: "download" };
}
