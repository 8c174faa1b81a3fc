// The session layer without React, on one "device" (the page's one vault, in memory here),
// against the service double over real HTTP: the flows, the actions and the engine session
// `ClientApp` would build, over a plain state holder. Import this module FIRST in a test file:
// it starts the double (through the engine harness) before the client's configuration loads.
//
// `holdNextAnswer` lets a test keep one answer of the double back: the request reaches the
// double and its whole answer arrives, but the client gets it only on `release()`, whatever
// happened meanwhile (the answer "was already there" when the client cancelled).

import { serviceDouble } from "../../engine/testing/engineHarness";
import type { EngineSession } from "../../engine/engineSession";
import { refreshCheckpoint } from "../../engine/transparency";
import { secureListPrefix } from "../../security/secureVault";
import type { ClientActions } from "../clientContext";
import { createClientActions } from "../clientActions";
import { applyClientUpdate, createClientRefs, initialClientState, type ClientRefs, type ClientState, type ClientStateUpdate } from "../clientState";
import type { FlowContext } from "../flowContext";
import { authenticate } from "../signIn";
import { submitEmailVerification } from "../recoveryFlows";
import { buildEngineSession, type ClientStore } from "../useClientStore";

export { serviceDouble };

export interface DeviceAccount {
  email: string;
  password: string;
  username: string;
}

let accounts = 0;

export function newDeviceAccount(username: string): DeviceAccount {
  accounts += 1;
  return {
    email: `${username}.${accounts}.${crypto.randomUUID().slice(0, 8)}@example.org`,
    password: "correct horse battery staple",
    username,
  };
}

export interface TestClient {
  context: FlowContext;
  actions: ClientActions;
  refs: ClientRefs;
  store: ClientStore;
  state(): ClientState;
  /** The engine session of the signed-in account, built as `ClientApp` builds it; null signed out. */
  engine(): EngineSession | null;
  /** The checkpoint refresh the last sign-in started (not awaited by the flow). */
  signInRefresh: Promise<unknown> | null;
  /** Toasts shown, in order. */
  toasts: string[];
  /** Registers the account on this device and verifies its e-mail with the development token. */
  register(account: DeviceAccount): Promise<void>;
  signIn(account: DeviceAccount): Promise<void>;
}

export function createTestClient(): TestClient {
  const refs = createClientRefs(initialClientState);
  const update = (change: ClientStateUpdate) => {
    refs.stateRef.current = applyClientUpdate(refs.stateRef.current, change);
  };
  const state = () => refs.stateRef.current;
  let built: { session: unknown; keys: unknown; engine: EngineSession | null } = { session: null, keys: null, engine: null };
  const engine = () => {
    const { session, deviceKeys } = state();
    if (built.session !== session || built.keys !== deviceKeys) {
      built = { session, keys: deviceKeys, engine: session && deviceKeys ? buildEngineSession(session, deviceKeys, refs, update) : null };
    }
    return built.engine;
  };
  const client: TestClient = {
    context: undefined as unknown as FlowContext,
    actions: undefined as unknown as ClientActions,
    refs,
    store: { get state() { return state(); }, update, refs },
    state,
    engine,
    signInRefresh: null,
    toasts: [],
    async register(account) {
      await authenticate(client.context, "register", { ...account, totpCode: "" });
      const pending = state().pendingVerification;
      if (pending) await submitEmailVerification(client.context, pending.session.developmentVerificationToken ?? "");
      if (state().error !== null || !state().session) throw new Error(`registration failed: ${state().error}`);
    },
    async signIn(account) {
      await authenticate(client.context, "login", { ...account, totpCode: "" });
      if (state().error !== null || !state().session) throw new Error(`sign-in failed: ${state().error}`);
    },
  };
  client.context = {
    state,
    update,
    refs,
    showToast: (text) => {
      client.toasts.push(text);
      update({ toast: text });
    },
    replaceAddress: () => undefined,
    userAgent: "Linux",
    engineSessionFor: (session, keys) => buildEngineSession(session, keys, refs, update),
    refreshCheckpoint(session) {
      const running = refreshCheckpoint(session);
      client.signInRefresh = running;
      return running;
    },
    sleep: async () => undefined,
    now: () => Date.now(),
  };
  client.actions = createClientActions(client.context, { current: null }, engine);
  return client;
}

/** Every record of the open vault, as stored (key → value). */
export async function vaultRecords(): Promise<Map<string, string>> {
  return new Map(await secureListPrefix(""));
}

// --- Answers held back ------------------------------------------------------------------------

export interface HeldAnswer {
  /** Settles once the double has answered (the answer is then held). */
  arrived: Promise<void>;
  release(): void;
}

interface Hold {
  matches(method: string, url: URL): boolean;
  taken: boolean;
  arrived: () => void;
  released: Promise<void>;
  release(): void;
}

const holds: Hold[] = [];
const networkFetch = globalThis.fetch;

globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(input instanceof Request ? input.url : String(input));
  const method = (init?.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase();
  const hold = holds.find((h) => !h.taken && h.matches(method, url));
  if (!hold) return networkFetch(input, init);
  hold.taken = true;
  const answer = await networkFetch(input, init);
  const body = await answer.arrayBuffer();
  hold.arrived();
  await hold.released;
  return new Response(body, { status: answer.status, statusText: answer.statusText, headers: answer.headers });
}) as typeof fetch;

/** Lets every held answer through and forgets the holds not taken yet. */
export function releaseAllHolds(): void {
  for (const hold of holds.splice(0)) hold.release();
}

/** Holds the next answer to `method` on a path matching `path` until `release()`. */
export function holdNextAnswer(method: string, path: RegExp): HeldAnswer {
  let arrived!: () => void;
  let release!: () => void;
  const hold: Hold = {
    matches: (m, url) => m === method && path.test(url.pathname),
    taken: false,
    arrived: () => arrived(),
    released: new Promise<void>((resolve) => (release = resolve)),
    release: () => release(),
  };
  const arrivedPromise = new Promise<void>((resolve) => (arrived = resolve));
  holds.push(hold);
  return {
    arrived: arrivedPromise,
    release() {
      const at = holds.indexOf(hold);
      if (at !== -1) holds.splice(at, 1);
      release();
    },
  };
}
