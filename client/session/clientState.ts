// The one state of the client, signed in or out, and what a sign-out keeps of it.
// `ClientApp` owns it (through `clientContext.tsx`); the engine and the views read
// and patch it. No React here: the reducer and the reset are plain functions.

import type {
  Den,
  DenMember,
  DirectConversation,
  Invite,
  NotificationState,
  OwnAdmissionRequest,
  RecoveryChallenge,
  JsonObject,
  Room,
  Session,
  SignupEligibility,
} from "../engine/apiTypes";
import type { Ref, RoomRecoveryRequest } from "../engine/engineSession";
import type { SearchArchiveEntry } from "../engine/searchArchive";
import { createEngineMemory, type EngineMemory } from "../engine/engineMemory";
import { createSignerBook, type SignerBook } from "../engine/signerBook";
import type { TimelineMessage } from "../engine/timeline";
import type { PendingKeyApproval } from "../engine/trustedDevices";
import type { DeviceKeys } from "../security/deviceKeys";
import { closeSecureVault } from "../security/secureVault";
import { createSerialQueue, type SerialQueue } from "../security/serial";
import { ComposerDrafts } from "./composerDrafts";
import { createSessionGeneration, type SessionGeneration } from "./sessionGeneration";

export type { Ref, RoomRecoveryRequest, Session };

/** Every dialog the window can show; `modal` holds at most one. */
export const MODAL_NAMES = [
  "account",
  "account-recovery",
  "admin",
  "create-den",
  "device-unlock",
  "discover",
  "invite",
  "join-den",
  "key-approvals",
  "notification-settings",
  "pins",
  "recovery-reminder",
  "report-direct",
  "room-tools",
] as const;
export type ModalName = (typeof MODAL_NAMES)[number];

export type Theme = "dark" | "light";
export type Presence = "online" | "idle" | "dnd" | "invisible";
export type ClientView = "den" | "direct";

/** Signed in, but the account's e-mail still awaits verification. */
export interface PendingVerification {
  session: Session;
  email: string;
}

/** One biometric unlock profile kept on this device. */
export interface BiometricProfileSummary {
  email: string;
  label: string;
  createdAt: string;
}

/** A new Den with its first room key and Recovery Secret, kept until the secret is confirmed. */
export interface DenCreationResult {
  den: Den;
  room: Room;
  key: Uint8Array<ArrayBuffer>;
  secret: string;
}

/** The host's answer on platform unlock (Windows Hello and the like). */
export interface DeviceUnlockStatus {
  available: boolean;
  method: string;
  reason: string;
}

/** What a context menu was opened on, and where. */
export type ContextMenuTarget =
  | { kind: "den"; den: Den; x: number; y: number }
  | { kind: "room"; room: Room; x: number; y: number }
  | { kind: "member"; member: DenMember; x: number; y: number };

export interface ClientState {
  // session
  session: Session | null;
  deviceKeys: DeviceKeys | null;
  pendingVerification: PendingVerification | null;
  twoFactorRequired: boolean;
  localDeviceResetEmail: string | null;
  pendingCredentialHash: string | null;
  onboardingToken: string | null;
  signupEligibility: SignupEligibility | null;
  biometricProfiles: BiometricProfileSummary[];
  // signed-out pages
  verifyEmailToken: string | null;
  resetToken: string | null;
  recoveryToken: string | null;
  recoveryChallenge: RecoveryChallenge | null;
  passwordResetMode: boolean;
  resetEmail: string;
  notice: string | null;
  // feedback
  busy: boolean;
  error: string | null;
  toast: string | null;
  // service data
  dens: Den[];
  rooms: Room[];
  members: DenMember[];
  directConversations: DirectConversation[];
  notificationState: NotificationState | null;
  pendingKeyApprovals: PendingKeyApproval[];
  /** This account's own pending admission requests (to Dens it is not a member of yet). */
  admissionRequests: OwnAdmissionRequest[];
  // open conversation
  view: ClientView;
  selectedDenId: string | null;
  selectedRoomId: string | null;
  selectedDirectId: string | null;
  roomKey: Uint8Array<ArrayBuffer> | null;
  directKey: Uint8Array<ArrayBuffer> | null;
  safetyNumber: string | null;
  roomMessages: TimelineMessage[];
  directMessages: TimelineMessage[];
  roomReplyTo: TimelineMessage | null;
  directReplyTo: TimelineMessage | null;
  openThreadId: string | null;
  // dialogs
  modal: ModalName | null;
  invite: Invite | null;
  adminTab: string;
  denCreation: DenCreationResult | null;
  roomRecoveryRequest: RoomRecoveryRequest | null;
  contextMenu: ContextMenuTarget | null;
  encryptionPopoverOpen: boolean;
  callOpen: boolean;
  mobileNavOpen: boolean;
  searchOpen: boolean;
  searchQuery: string;
  // archive
  archiveEntries: SearchArchiveEntry[];
  archiveLoaded: boolean;
  // device
  theme: Theme;
  presence: Presence;
  systemNotificationsEnabled: boolean;
  deviceUnlockStatus: DeviceUnlockStatus | null;
  screenLockEnabled: boolean;
  locked: boolean;
  unlockBusy: boolean;
  realtimeConnected: boolean;
}

/** The tokens and modes that links from the service's e-mails carry in the address. */
export interface AddressFields {
  verifyEmailToken: string | null;
  resetToken: string | null;
  recoveryToken: string | null;
  passwordResetMode: boolean;
}

/** Reads the e-mail link fields from a page address (path and query). */
export function addressFields(location: { pathname: string; search: string }): AddressFields {
  const query = new URLSearchParams(location.search);
  const token = query.get("token");
  const path = location.pathname;
  return {
    verifyEmailToken: path.includes("/verify-email") ? token : null,
    resetToken: path.includes("/reset-password") ? token : null,
    recoveryToken: path.includes("/recover-account") ? token : null,
    passwordResetMode: path.includes("/reset-password"),
  };
}

const NO_ADDRESS_FIELDS: AddressFields = {
  verifyEmailToken: null,
  resetToken: null,
  recoveryToken: null,
  passwordResetMode: false,
};

export const initialClientState: ClientState = Object.freeze({
  session: null,
  deviceKeys: null,
  pendingVerification: null,
  twoFactorRequired: false,
  localDeviceResetEmail: null,
  pendingCredentialHash: null,
  onboardingToken: null,
  signupEligibility: null,
  biometricProfiles: [],
  ...NO_ADDRESS_FIELDS,
  recoveryChallenge: null,
  resetEmail: "",
  notice: null,
  busy: false,
  error: null,
  toast: null,
  dens: [],
  rooms: [],
  members: [],
  directConversations: [],
  notificationState: null,
  pendingKeyApprovals: [],
  admissionRequests: [],
  view: "den",
  selectedDenId: null,
  selectedRoomId: null,
  selectedDirectId: null,
  roomKey: null,
  directKey: null,
  safetyNumber: null,
  roomMessages: [],
  directMessages: [],
  roomReplyTo: null,
  directReplyTo: null,
  openThreadId: null,
  modal: null,
  invite: null,
  adminTab: "overview",
  denCreation: null,
  roomRecoveryRequest: null,
  contextMenu: null,
  encryptionPopoverOpen: false,
  callOpen: false,
  mobileNavOpen: false,
  searchOpen: false,
  searchQuery: "",
  archiveEntries: [],
  archiveLoaded: false,
  theme: "dark",
  presence: "online",
  systemNotificationsEnabled: false,
  deviceUnlockStatus: null,
  screenLockEnabled: false,
  locked: false,
  unlockBusy: false,
  realtimeConnected: false,
}) as ClientState;

/** The state a new `ClientApp` starts from on a page with this address. */
export function startingClientState(location?: { pathname: string; search: string }): ClientState {
  return { ...initialClientState, ...(location ? addressFields(location) : NO_ADDRESS_FIELDS) };
}

/**
 * What a sign-out does to each field: "kept" survives it, "cleared" goes back to its
 * initial value. The open conversation, the service's lists and the device state of the
 * session go; dialogs, the feedback lines and device-wide choices stay (the next sign-in
 * shows a dialog left open again). Kept as well would be the signed-out pages' tokens and
 * the pending verification and onboarding, but each is a secret of the account that left or
 * names it (a bearer or e-mail token, a recovery challenge, a device credential, an
 * address, a Den's invite code): the next person on a shared device must not meet them, so
 * they are cleared.
 */
export const SESSION_RESET_RULES: Readonly<Record<keyof ClientState, "kept" | "cleared">> = Object.freeze({
  session: "cleared",
  deviceKeys: "cleared",
  pendingVerification: "cleared", // the pending session, bearer token and all
  twoFactorRequired: "cleared",
  localDeviceResetEmail: "cleared", // an address whose vault would be offered for wiping
  pendingCredentialHash: "cleared", // this device's credential for that account
  onboardingToken: "cleared", // a secret of that account's onboarding
  signupEligibility: "kept",
  biometricProfiles: "kept",
  verifyEmailToken: "cleared", // e-mail tokens: secrets
  resetToken: "cleared",
  recoveryToken: "cleared",
  recoveryChallenge: "cleared", // names the account and its device
  passwordResetMode: "kept",
  resetEmail: "cleared", // an address
  notice: "kept",
  busy: "kept",
  error: "kept",
  toast: "kept",
  dens: "cleared",
  rooms: "cleared",
  members: "cleared",
  directConversations: "cleared",
  notificationState: "cleared",
  pendingKeyApprovals: "cleared",
  admissionRequests: "cleared",
  view: "cleared",
  selectedDenId: "cleared",
  selectedRoomId: "cleared",
  selectedDirectId: "cleared",
  roomKey: "cleared",
  directKey: "cleared",
  safetyNumber: "cleared",
  roomMessages: "cleared",
  directMessages: "cleared",
  roomReplyTo: "cleared",
  directReplyTo: "cleared",
  openThreadId: "cleared",
  modal: "kept",
  invite: "cleared", // a Den's invite code
  adminTab: "kept",
  denCreation: "cleared",
  roomRecoveryRequest: "cleared",
  contextMenu: "cleared",
  encryptionPopoverOpen: "kept",
  callOpen: "kept",
  mobileNavOpen: "kept",
  searchOpen: "cleared",
  searchQuery: "cleared",
  archiveEntries: "cleared",
  archiveLoaded: "cleared",
  theme: "kept",
  presence: "cleared",
  systemNotificationsEnabled: "kept",
  deviceUnlockStatus: "cleared",
  screenLockEnabled: "cleared",
  locked: "cleared",
  unlockBusy: "kept",
  // The socket is stopped at every sign-out, so it is never open afterwards.
  realtimeConnected: "cleared",
});

/** The state after a sign-out: every cleared field back to its initial value. */
export function resetSessionState(state: ClientState): ClientState {
  const next = { ...state } as Record<keyof ClientState, unknown>;
  for (const [field, rule] of Object.entries(SESSION_RESET_RULES) as [keyof ClientState, string][]) {
    if (rule === "cleared") next[field] = initialClientState[field];
  }
  return next as unknown as ClientState;
}

/**
 * The fields `ClientApp` keeps beside the rendered state; none is shown. Timers, the
 * socket and the engine read them without waiting for a redraw.
 */
export interface ClientRefs {
  /** The newest state, for flows that must read it after an await. */
  stateRef: Ref<ClientState>;
  /**
   * The signed-in session's generation. It and the refs below it up to `splitViewBlocked`
   * belong to one session: a sign-out ends the generation and replaces them all, so work of
   * the old session that finishes late reaches only its own.
   */
  generation: SessionGeneration;
  /** The room whose key and messages are being loaded (set by the engine). */
  openRoomIdRef: Ref<string | null>;
  /** The open direct conversation (set by the engine). */
  openDirectIdRef: Ref<string | null>;
  /** Room or conversation id → id of the newest message loaded. */
  lastSeenRoomMessage: Map<string, string>;
  lastSeenDirectMessage: Map<string, string>;
  /** The devices proven to write in each room and conversation (the engine's). */
  messageSigners: SignerBook;
  /** What the engine's loads and polls remember of the session's conversations. */
  engineMemory: EngineMemory;
  /** The engine's in-flight key openings, one per room key version or conversation. */
  roomKeyOpens: Map<string, Promise<void>>;
  directKeyOpens: Map<string, Promise<void>>;
  /** The transparency refresh now running (the engine joins it rather than start another). */
  pinRefresh: Ref<Promise<JsonObject> | null>;
  /** Set when a message showed a split view; cleared only when the session ends. */
  splitViewBlocked: Ref<boolean>;
  roomKeyRef: Ref<Uint8Array<ArrayBuffer> | null>;
  roomsRef: Ref<Room[]>;
  notificationsEnabledRef: Ref<boolean>;
  notificationStateRef: Ref<NotificationState | null>;
  longPressTimer: Ref<ReturnType<typeof setTimeout> | null>;
  longPressFired: Ref<boolean>;
  /** Archive writes, one after another; the vault close at sign-out queues behind them. */
  archiveSaveChain: SerialQueue;
  /** A message to scroll to once it is on screen (set by the search panel). */
  scrollTarget: Ref<string | null>;
  /** Unsent text and attachments, one draft per room, conversation and thread. */
  composerDrafts: ComposerDrafts;
}

/** The refs one session owns, fresh. */
type SessionScopedRefs = Pick<
  ClientRefs,
  | "generation"
  | "openRoomIdRef"
  | "openDirectIdRef"
  | "lastSeenRoomMessage"
  | "lastSeenDirectMessage"
  | "messageSigners"
  | "engineMemory"
  | "roomKeyOpens"
  | "directKeyOpens"
  | "pinRefresh"
  | "splitViewBlocked"
  | "composerDrafts"
>;

function sessionScopedRefs(): SessionScopedRefs {
  return {
    generation: createSessionGeneration(),
    openRoomIdRef: { current: null },
    openDirectIdRef: { current: null },
    lastSeenRoomMessage: new Map(),
    lastSeenDirectMessage: new Map(),
    messageSigners: createSignerBook(),
    engineMemory: createEngineMemory(),
    roomKeyOpens: new Map(),
    directKeyOpens: new Map(),
    pinRefresh: { current: null },
    splitViewBlocked: { current: false },
    composerDrafts: new ComposerDrafts(),
  };
}

export function createClientRefs(state: ClientState = initialClientState): ClientRefs {
  return {
    stateRef: { current: state },
    ...sessionScopedRefs(),
    roomKeyRef: { current: state.roomKey },
    roomsRef: { current: state.rooms },
    notificationsEnabledRef: { current: state.systemNotificationsEnabled },
    notificationStateRef: { current: state.notificationState },
    longPressTimer: { current: null },
    longPressFired: { current: false },
    archiveSaveChain: createSerialQueue(),
    scrollTarget: { current: null },
  };
}

/**
 * Ends the session's generation and gives the next session fresh refs of its own: what
 * the old one started is cancelled where it can be, and writes nothing when it finishes.
 */
export function endSessionGeneration(refs: ClientRefs): void {
  refs.generation.end();
  Object.assign(refs, sessionScopedRefs());
}

/**
 * Sign-out and forced sign-out. The session's generation ends (and the next one starts);
 * the vault close joins the archive save chain behind every write already queued (an
 * earlier write's failure does not stop it) and is not awaited; the answer is the state
 * with every cleared field reset.
 */
export function resetSession(
  state: ClientState,
  refs: ClientRefs,
  closeVault: () => Promise<void> = closeSecureVault,
): ClientState {
  endSessionGeneration(refs);
  void refs.archiveSaveChain.run(closeVault).catch(() => undefined);
  return resetSessionState(state);
}

export type ClientStatePatch = Partial<ClientState>;
export type ClientStateUpdate = ClientStatePatch | ((state: ClientState) => ClientStatePatch);

/** The reducer of `ClientApp`: a patch, or a function of the current state answering one. */
export function applyClientUpdate(state: ClientState, update: ClientStateUpdate): ClientState {
  const patch = typeof update === "function" ? update(state) : update;
  let changed = false;
  for (const key of Object.keys(patch) as (keyof ClientState)[]) {
    if (!Object.is(state[key], patch[key])) {
      changed = true;
      break;
    }
  }
  return changed ? { ...state, ...patch } : state;
}
