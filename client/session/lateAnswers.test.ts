// What a session started and the service answers only after the session ended: nothing of
// it may reach the signed-out window, nor the next account signed in on the same device (its
// state, its vault, its split-view block, its session). One account ("ada") holds a Den with
// a message and a direct conversation with a message; each row starts one kind of work as
// ada, keeps the service's answer back, signs ada out (and, in the second column, signs "bea"
// in), then lets the answer through and compares.
import {
  createTestClient,
  holdNextAnswer,
  newDeviceAccount,
  releaseAllHolds,
  vaultRecords,
  type TestClient,
} from "./testing/clientHarness";
import { createTestAccount, connectDirect, type TestAccount } from "../engine/testing/engineHarness";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ensureDirectKey, ensureRoomKey } from "../engine/conversationKeys";
import { apiClient } from "../engine/apiClient";
import type { Den, DirectConversation, Room } from "../engine/apiTypes";
import type { EngineSession } from "../engine/engineSession";
import { createDenAndKeys } from "../engine/governance";
import { sendDirectText } from "../engine/direct";
import { loadDirectMessages, loadRoomMessages, sendRoomText } from "../engine/messages";
import {
  checkMessageCheckpoint,
  refreshTransparency,
  requireNoSplitView,
  TRANSPARENCY_PIN_KEY,
  type TransparencyPin,
} from "../engine/transparency";
import { roomKeyEntry } from "../security/roomKeys";
import { secureGet } from "../security/secureVault";
import { listenToSessionEvents } from "./sessionEvents";
import { socketRefresh } from "./useRealtime";

const ROOM_SECRET = "top secret plaintext";
const DIRECT_SECRET = "a private top secret";

const ada = newDeviceAccount("ada");
const bea = newDeviceAccount("bea");
let client: TestClient;
let stopListening: () => void;
let den: Den;
let room: Room;
let conversation: DirectConversation;
/** Everything that would betray ada: ids, address, the two plaintexts. */
let traces: string[];

function asTestAccount(engine: EngineSession, email: string): TestAccount {
  return {
    session: engine,
    accountId: engine.account.id,
    deviceId: engine.deviceId,
    token: engine.token,
    email,
    username: engine.account.username,
    keys: engine.deviceKeys,
    vault: engine.vault,
  };
}

beforeAll(async () => {
  vi.stubGlobal("window", new EventTarget());
  client = createTestClient();
  stopListening = listenToSessionEvents(window, client.context.update, client.refs);
  await client.register(bea);
  await client.actions.signOut();

  await client.register(ada);
  const engine = client.engine()!;
  await client.signInRefresh;
  ({ den, room } = await createDenAndKeys(engine, "Harbor", "ada"));
  await ensureRoomKey(engine, room);
  await sendRoomText(engine, room, ROOM_SECRET, undefined);
  const peer = await createTestAccount("peer");
  ({ forRequester: conversation } = await connectDirect(asTestAccount(engine, ada.email), peer));
  await ensureDirectKey(engine, conversation);
  await sendDirectText(engine, conversation, DIRECT_SECRET, undefined);
  expect(client.state().roomMessages.map((m) => m.plaintext)).toContain(ROOM_SECRET);
  expect(client.state().directMessages.map((m) => m.plaintext)).toContain(DIRECT_SECRET);
  traces = [ada.email, engine.account.id, den.id, room.id, conversation.id, ROOM_SECRET, DIRECT_SECRET];
  await client.actions.signOut();
}, 180_000);

// A failed row must not leave the next one signed in or waiting on its held answer.
afterEach(async () => {
  releaseAllHolds();
  if (client.state().session) await client.actions.signOut();
});

afterAll(() => {
  stopListening();
  vi.unstubAllGlobals();
});

/** The state and the session refs as a person and the engine would meet them. */
function snapshot() {
  const { refs } = client;
  return {
    state: JSON.parse(JSON.stringify(client.state())) as unknown,
    openRoom: refs.openRoomIdRef.current,
    openDirect: refs.openDirectIdRef.current,
    lastSeen: [...refs.lastSeenRoomMessage, ...refs.lastSeenDirectMessage],
    keyOpens: [...refs.roomKeyOpens.keys(), ...refs.directKeyOpens.keys()],
    splitView: refs.splitViewBlocked.current,
    remembered: [...refs.engineMemory.messages.keys(), ...refs.engineMemory.shared.keys(), ...refs.engineMemory.settledReferences],
  };
}

function tracesIn(text: string): string[] {
  return traces.filter((trace) => text.includes(trace));
}

/** Lets work that a settled promise left running (reference checks) have its turn. */
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

const ignore = () => undefined;

interface Started {
  /** Lets the late part happen: the held answer through, or the late step run. */
  finish(): Promise<void>;
  /** The refresh ada's work left running, if any. */
  refresh?: Promise<unknown>;
}

/** Starts `work` with the answer to `method` `path` held back; answers once it is held. */
async function withHeldAnswer(method: string, path: RegExp, work: () => Promise<unknown>): Promise<Started> {
  const held = holdNextAnswer(method, path);
  const running = work().catch(ignore);
  await held.arrived;
  return {
    async finish() {
      held.release();
      await running;
    },
  };
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

interface Row {
  name: string;
  start(engine: EngineSession): Promise<Started>;
}

const rows: Row[] = [
  {
    name: "a room's messages",
    async start(engine) {
      await ensureRoomKey(engine, room);
      const key = engine.state().roomKey!;
      return withHeldAnswer("GET", new RegExp(`/rooms/${escape(room.id)}/messages$`), () =>
        loadRoomMessages(engine, room, key, room.keyVersion),
      );
    },
  },
  {
    name: "a room key's open",
    async start(engine) {
      await engine.vault.secureRemove(roomKeyEntry(room.id, room.keyVersion));
      return withHeldAnswer("GET", new RegExp(`/rooms/${escape(room.id)}/key-envelope$`), () => ensureRoomKey(engine, room));
    },
  },
  {
    name: "a direct conversation's messages",
    async start(engine) {
      await ensureDirectKey(engine, conversation);
      const key = engine.state().directKey!;
      return withHeldAnswer("GET", new RegExp(`/direct-conversations/${escape(conversation.id)}/messages$`), () =>
        loadDirectMessages(engine, conversation, key),
      );
    },
  },
  {
    name: "a direct key's open",
    async start(engine) {
      await engine.vault.secureRemove(roomKeyEntry(conversation.id, 1));
      return withHeldAnswer("GET", new RegExp(`/direct-conversations/${escape(conversation.id)}/key-envelope$`), () =>
        ensureDirectKey(engine, conversation),
      );
    },
  },
  {
    name: "a pin refresh",
    async start(engine) {
      let refresh!: Promise<unknown>;
      const started = await withHeldAnswer("GET", /\/transparency\/checkpoint\/latest$/, () => (refresh = refreshTransparency(engine)));
      return { ...started, refresh };
    },
  },
  {
    name: "the socket's refresh",
    start: (engine) => withHeldAnswer("GET", /^\/api\/v1\/dens$/, () => socketRefresh(client.store, engine, client.actions)),
  },
  {
    name: "a read mark",
    start: () => withHeldAnswer("GET", /\/account\/notifications$/, () => client.actions.markReadAndRefresh("room", room.id)),
  },
  {
    name: "the Den's rooms and members",
    async start() {
      client.context.update({ selectedDenId: den.id });
      return withHeldAnswer("GET", new RegExp(`/dens/${escape(den.id)}/rooms$`), () => client.actions.loadRoomsAndMembers());
    },
  },
  {
    // A load's reference check that runs after the end: here against a reference that shows
    // another root at the size of the pin in the open vault (a split view, were it current).
    name: "a message's checkpoint check",
    async start(engine) {
      const own = JSON.parse((await secureGet(TRANSPARENCY_PIN_KEY))!) as TransparencyPin;
      return {
        async finish() {
          const open = await secureGet(TRANSPARENCY_PIN_KEY).catch(() => undefined);
          const pinned = open === undefined ? own : (JSON.parse(open) as TransparencyPin);
          const reference = { ...pinned.checkpoint, rootHash: "forged-root" };
          await checkMessageCheckpoint(engine, reference).catch(ignore);
        },
      };
    },
  },
  {
    // The service refuses ada's token (revoked at her sign-out) to a request still running.
    name: "a refusal of the old token",
    async start(engine) {
      return {
        async finish() {
          await apiClient.dens(engine.token).catch(ignore);
        },
      };
    },
  },
];

describe.each([
  ["after the sign-out", false],
  ["after the next account signed in", true],
] as const)("late answers %s", (_, nextAccount) => {
  it.each(rows)("$name leave nothing of the account that left", async (row) => {
    await client.signIn(ada);
    const engine = client.engine()!;
    await client.signInRefresh;
    const started = await row.start(engine);

    await client.actions.signOut();
    // The next session never joins work of the last one.
    expect(client.refs.pinRefresh.current).toBeNull();
    let vaultBefore: Map<string, string> | undefined;
    if (nextAccount) {
      await client.signIn(bea);
      if (started.refresh) expect(client.signInRefresh).not.toBe(started.refresh);
      await client.signInRefresh;
      vaultBefore = await vaultRecords();
    }
    const before = snapshot();
    expect(tracesIn(JSON.stringify(before))).toEqual([]);

    await started.finish();
    await settle();

    expect(snapshot()).toEqual(before);
    if (nextAccount) {
      const engineB = client.engine()!;
      expect(client.state().session?.email).toBe(bea.email);
      expect(() => requireNoSplitView(engineB)).not.toThrow();
      const vaultAfter = await vaultRecords();
      expect(vaultAfter).toEqual(vaultBefore);
      expect(tracesIn(JSON.stringify([...vaultAfter]))).toEqual([]);
    }
  });
});
