// A client context for component tests of the signed-in window: real state, reducer and
// derived views, with every session flow recorded instead of run.

import { useMemo, useReducer, type ReactNode } from "react";
import { vi } from "vitest";
import type { Den, DenMember, DirectConversation, Room, Session } from "../../engine/apiTypes";
import type { TimelineMessage } from "../../engine/timeline";
import type { DeviceKeys } from "../../security/deviceKeys";
import { ClientContext, type ClientActions, type ClientContextValue } from "../../session/clientContext";
import { applyClientUpdate, createClientRefs, initialClientState, type ClientRefs, type ClientState, type ClientStateUpdate } from "../../session/clientState";
import { deriveViews } from "../../session/derivedViews";

export const ME = "acct-me";

export function session(): Session {
  return {
    token: "token-1",
    email: "me@example.test",
    deviceId: "device-1",
    credentialHash: "hash",
    identityGeneration: 1,
    account: { id: ME, username: "ada", handle: "ada#0001", discriminator: "0001" } as Session["account"],
    emailVerificationRequired: false,
    verificationDeliveryFailed: false,
  };
}

export function den(id: string, name: string, extra: Partial<Den> = {}): Den {
  return { id, name, description: "", iconDataUrl: null, role: "owner", displayName: "Ada", memberCount: 3, joinPolicy: "invite", ...extra };
}

export function room(id: string, name: string, extra: Partial<Room> = {}): Room {
  return {
    id,
    denId: "d1",
    name,
    topic: "",
    motd: "",
    category: "",
    kind: "text",
    visibility: "members",
    minimumRole: "member",
    keyVersion: 1,
    allowedUserTypeIds: [],
    position: 0,
    canAccess: true,
    rekeyOwnerAccountId: null,
    ...extra,
  } as Room;
}

export function member(accountId: string, displayName: string, role: DenMember["role"] = "member", extra: Partial<DenMember> = {}): DenMember {
  return { accountId, displayName, username: displayName.toLowerCase(), discriminator: "0042", role, isBot: false, userTypeIds: [], identityGeneration: 1, presence: "online", ...extra };
}

export function conversation(id: string, peer: string, extra: Partial<DirectConversation> = {}): DirectConversation {
  return { id, peerAccountId: `acct-${peer}`, peerUsername: peer, peerDiscriminator: "0007", status: "accepted", requestDirection: "outgoing", blocked: false, blockedByMe: false, keyOwnerAccountId: null, ...extra };
}

export function message(id: string, sender: string, text: string, minutes: number, extra: Partial<TimelineMessage> = {}): TimelineMessage {
  return { id, senderAccountId: sender, senderDisplayName: sender === ME ? "Ada" : "Grace", createdAt: new Date(Date.UTC(2026, 2, 1, 10, minutes)).toISOString(), plaintext: text, kind: "message", ...extra };
}

/** A signed-in state with one Den, two rooms and a key for the first. */
export function signedInState(patch: Partial<ClientState> = {}): ClientState {
  return {
    ...initialClientState,
    session: session(),
    deviceKeys: {} as DeviceKeys,
    dens: [den("d1", "Hearth")],
    selectedDenId: "d1",
    rooms: [room("r1", "general"), room("r2", "vault", { canAccess: false })],
    selectedRoomId: "r1",
    members: [member(ME, "Ada", "owner"), member("acct-grace", "Grace")],
    roomKey: new Uint8Array(32),
    ...patch,
  };
}

function recordedActions(dispatch: { current: ((u: ClientStateUpdate) => void) | null }): ClientActions {
  const record = <T,>(value?: T) => vi.fn(async () => value);
  return {
    authenticate: record(),
    signIn: record(),
    register: record(),
    forgetLocalDevice: record(),
    signInWithQr: record(),
    cancelQrSignIn: vi.fn(),
    signOut: record(),
    signInWithRecoveryBundle: record(),
    submitEmailVerification: record(),
    requestVerificationResend: record(),
    requestPasswordReset: record(),
    finishPasswordReset: record(),
    requestAssistedRecovery: record(),
    refreshRecoveryChallenge: record(),
    finishAssistedRecovery: record(),
    openPasswordReset: vi.fn(),
    leaveVerification: vi.fn(),
    leavePasswordReset: vi.fn(),
    leaveAssistedRecovery: vi.fn(),
    // Choosing a Den, room or conversation is a state change only, so the stand-ins make it.
    selectDen: vi.fn((selectedDenId: string | null) => dispatch.current?.({ view: "den", selectedDenId })),
    selectRoom: vi.fn((selectedRoomId: string) => dispatch.current?.({ view: "den", selectedRoomId })),
    selectDirect: vi.fn((selectedDirectId: string) => dispatch.current?.({ view: "direct", selectedDirectId })),
    loadDens: record(),
    loadDirectConversations: record(),
    loadNotificationState: record(),
    loadRoomsAndMembers: record(),
    markReadAndRefresh: record(),
    showToast: vi.fn(),
    openContextMenu: vi.fn(),
    startLongPress: vi.fn(),
    cancelLongPress: vi.fn(),
    consumeLongPressClick: vi.fn(() => false),
    unlockWithBiometricProfile: record(),
    refreshBiometricProfiles: record(),
    toggleSystemNotifications: record(),
    enableScreenLock: record(),
    closeDeviceUnlockPrompt: record(),
    // The lock button's whole effect is a state change, so the stand-in makes it.
    lockScreen: vi.fn(() => dispatch.current?.({ locked: true })),
    unlockScreen: record(),
    approveDeviceKeys: record(),
  } as unknown as ClientActions;
}

export interface FakeClient {
  actions: ClientActions;
  refs: ClientRefs;
  /** The latest state, after every update the views made. */
  state(): ClientState;
}

/** Renders children inside a live fake client; answers the recorded actions and the state reader. */
export function fakeClient(initial: ClientState): { Provider: (props: { children: ReactNode }) => ReactNode; client: FakeClient } {
  const dispatchRef: { current: ((u: ClientStateUpdate) => void) | null } = { current: null };
  const actions = recordedActions(dispatchRef);
  const refs = createClientRefs(initial);
  let latest = initial;
  function Provider({ children }: { children: ReactNode }) {
    const [state, dispatch] = useReducer((s: ClientState, u: ClientStateUpdate) => applyClientUpdate(s, u), initial);
    dispatchRef.current = dispatch;
    latest = state;
    refs.stateRef.current = state;
    const value: ClientContextValue = useMemo(
      () => ({ state, update: dispatch, refs, engine: null, actions, views: deriveViews(state) }),
      [state],
    );
    return <ClientContext.Provider value={value}>{children}</ClientContext.Provider>;
  }
  return { Provider, client: { actions, refs, state: () => latest } };
}
