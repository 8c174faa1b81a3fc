// Platform pieces the account dialog uses, from the session layer: the biometric vault
// unlock and the recovery-bundle save paths. One module, so tests replace them together.

export {
  enrollBiometricUnlock,
  isPlatformAuthenticatorAvailable,
  listBiometricProfiles,
  removeBiometricProfile,
} from "../../session/biometricProfiles";
export { saveRecoveryBundleFile } from "../../session/savingFiles";
