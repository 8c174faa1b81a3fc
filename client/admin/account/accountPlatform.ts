// Platform pieces the account dialog uses: the biometric vault unlock (the session
// layer's) and the recovery-bundle save. Until the session layer offers its save
// paths, a bundle is saved as a download.

import { downloadText } from "../shared/textTransfer";

export {
  enrollBiometricUnlock,
  isPlatformAuthenticatorAvailable,
  listBiometricProfiles,
  removeBiometricProfile,
} from "../../session/biometricProfiles";

export async function saveRecoveryBundleFile(text: string, suggestedName: string): Promise<{ saved: boolean; method: string }> {
  downloadText(suggestedName, text);
  return { saved: true, method: "download" };
}
