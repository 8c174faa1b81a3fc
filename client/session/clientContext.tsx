// How views and screens reach the client state: `useClient()` answers the state,
// the one way to patch it, the latest-value refs, the engine session (while signed
// in) and the session flows. `ClientApp` provides it; component tests may provide a
// stand-in value.

import { createContext, useContext } from "react";
import type { EngineSession } from "../engine/engineSession";
import type { PendingKeyApproval } from "../engine/trustedDevices";
import type { DerivedViews } from "./derivedViews";
import type { NotificationScope } from "./loaders";
import type { ClientRefs, ClientState, ClientStateUpdate, ContextMenuTarget } from "./clientState";

export type AuthMode = "login" | "register";

/** The sign-in screen's form. */
export interface AuthForm {
  email: string;
  password: string;
  username: string;
  totpCode: string;
}

/** The pointer event fields the context-menu operations read. */
export interface MenuPointerEvent {
  clientX: number;
  clientY: number;
  pointerType?: string;
  preventDefault(): void;
}

export interface SelectDenOptions {
  /** Set when a search hit chose the Den: this room and thread stay selected. */
  roomId?: string | null;
  threadId?: string | null;
}

/**
 * The session flows. Each runs the screen's busy/error rules itself (busy set while
 * it runs, `error` cleared at its start and set to the failure's text), so callers
 * only call; a flow's promise never rejects unless it says so.
 */
export interface ClientActions {
  /** The password road: sign in or register, then finish the sign-in. */
  authenticate(mode: AuthMode, form: AuthForm): Promise<void>;
  signIn(form: AuthForm): Promise<void>;
  register(form: AuthForm): Promise<void>;
  /** Wipes the local vault of an account whose password no longer opens it. */
  forgetLocalDevice(email: string): Promise<void>;
  /** Pairs this device from a trusted device's QR link; polls until approved or expired. */
  signInWithQr(qrText: string, passphrase: string): Promise<void>;
  /** Stops a QR sign-in that is waiting for approval. */
  cancelQrSignIn(): void;
  signOut(): Promise<void>;

  /** Restores this device from an offline recovery bundle and signs in. */
  signInWithRecoveryBundle(form: AuthForm, bundleText: string, bundlePassword: string): Promise<void>;
  submitEmailVerification(token: string): Promise<void>;
  requestVerificationResend(): Promise<void>;
  requestPasswordReset(email: string): Promise<void>;
  finishPasswordReset(token: string, email: string, newPassword: string): Promise<void>;
  /** "I lost every trusted device" from a device waiting for approval. */
  requestAssistedRecovery(form: AuthForm): Promise<void>;
  refreshRecoveryChallenge(token: string): Promise<void>;
  finishAssistedRecovery(token: string, email: string, password: string): Promise<void>;
  /** The sign-in screen's biometric buttons: resumes the stored session of that profile. */
  unlockWithBiometricProfile(email: string): Promise<void>;
  /** Reads the biometric profiles again (after the account settings enrolled or removed one). */
  refreshBiometricProfiles(): Promise<void>;
  toggleSystemNotifications(): Promise<void>;
  /** The "Secure this device" dialog: turn the screen lock on, or close it (and stop asking). */
  enableScreenLock(): Promise<void>;
  closeDeviceUnlockPrompt(stopAsking: boolean): Promise<void>;
  /** Covers the window with the lock screen (the sidebar's lock button). */
  lockScreen(): void;
  unlockScreen(): Promise<void>;
  /** Trusts another device for the account and shares the open conversation's key with it. */
  approveDeviceKeys(approval: PendingKeyApproval): Promise<void>;

  /** The signed-out pages' ways in and back out. */
  openPasswordReset(): void;
  leaveVerification(): void;
  leavePasswordReset(): void;
  leaveAssistedRecovery(): void;

  selectDen(denId: string | null, options?: SelectDenOptions): void;
  selectRoom(roomId: string | null): void;
  selectDirect(directId: string | null): void;

  /** Loaders: each does nothing without a session; failures reach the caller. */
  loadDens(): Promise<void>;
  loadDirectConversations(): Promise<void>;
  loadNotificationState(): Promise<void>;
  loadRoomsAndMembers(): Promise<void>;
  /** This account's own pending admission requests, each stale one asked again first. */
  loadAdmissionRequests(): Promise<void>;
  /** Grants the pending requests the Dens this account grants in admit automatically. */
  grantAutomaticAdmissions(): Promise<void>;
  markReadAndRefresh(scope: NotificationScope, resourceId?: string): Promise<void>;

  /** A passing message, cleared 2,400 ms later (a newer one restarts the time). */
  showToast(text: string): void;

  openContextMenu(event: MenuPointerEvent, target: Omit<ContextMenuTarget, "x" | "y">): void;
  startLongPress(event: MenuPointerEvent, target: Omit<ContextMenuTarget, "x" | "y">): void;
  cancelLongPress(): void;
  /** True once after a long press opened the menu: the caller skips its click. */
  consumeLongPressClick(): boolean;
}

export interface ClientContextValue {
  state: ClientState;
  update(update: ClientStateUpdate): void;
  refs: ClientRefs;
  /** The engine's view of the session; null while signed out. */
  engine: EngineSession | null;
  actions: ClientActions;
  /** Views derived from the state (selected Den, timelines, unread counts, …). */
  views: DerivedViews;
}

export const ClientContext = createContext<ClientContextValue | null>(null);

/** The client state and flows; only inside `ClientApp` (or a test's provider). */
export function useClient(): ClientContextValue {
  const value = useContext(ClientContext);
  if (!value) throw new Error("useClient is used outside ClientApp");
  return value;
}
