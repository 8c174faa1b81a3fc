// A load finding what the last load found does nothing again: no decryption, no signature
// check, no new list (so nothing is drawn again). What the service serves differently under a
// known message id is opened and judged afresh: what is remembered is the message as fetched,
// every member of it, never its id alone.
import "./testing/serviceDouble";
import { admitMember, createTestAccount, createTestDen, serviceDouble, type TestAccount } from "./testing/engineHarness";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { apiClient } from "./apiClient";
import type { Room } from "./apiTypes";
import { loadRoomMessages, MESSAGE_TEXTS, sealRoomMessage } from "./messages";
import { refreshTransparency, TRANSPARENCY_PIN_KEY } from "./transparency";
import { provenSigners } from "./messageSigners";
import { generateRoomKey, roomKeyEntry, storeRoomKey } from "../security/roomKeys";

const { world } = serviceDouble;

let owner: TestAccount;
let reader: TestAccount;
let room: Room;
const key = generateRoomKey();

async function write(text: string): Promise<string> {
  const checkpoint = (await refreshTransparency(owner.session)).checkpoint.payload;
  const { body } = await sealRoomMessage(owner.session, room, { kind: "message", text }, checkpoint);
  await apiClient.sendMessage(owner.token, room.id, body);
  return world.rooms.get(room.id)!.messages.at(-1)!.id;
}

/** Counts the decryptions and signature checks the reader's loads make. */
function countCrypto() {
  const decrypt = vi.spyOn(crypto.subtle, "decrypt");
  const verify = vi.spyOn(crypto.subtle, "verify");
  return {
    take() {
      const counts = { decryptions: decrypt.mock.calls.length, signatureChecks: verify.mock.calls.length };
      decrypt.mockClear();
      verify.mockClear();
      return counts;
    },
  };
}

const load = () => loadRoomMessages(reader.session, room, key, room.keyVersion);

/** Lets the checks a load starts without waiting for them have their turn. */
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}
const shown = () => reader.session.state().roomMessages;

beforeAll(async () => {
  [owner, reader] = await Promise.all([createTestAccount("keeper"), createTestAccount("reader")]);
  const created = await createTestDen(owner, "Slipway");
  await admitMember(owner, created.den.id, reader);
  room = created.room;
  await Promise.all([owner, reader].map((a) => storeRoomKey(room.id, key, a.keys.vaultKey, room.keyVersion, a.vault)));
  reader.session.openRoomIdRef.current = room.id;
  reader.session.update({ roomKey: key });
  for (const text of ["one", "two", "three"]) await write(text);
  // The first load proves the owner's device (one admission verification) and opens all three.
  await load();
  await settle();
  expect(shown().map((m) => [m.plaintext, m.senderUnverified ?? false])).toEqual([
    ["one", false],
    ["two", false],
    ["three", false],
  ]);
});

afterEach(() => {
  vi.restoreAllMocks();
  world.messageFaults.relabel.clear();
  world.messageFaults.retime.clear();
});

describe("loading a room again", () => {
  it("opens and checks nothing of an unchanged list, keeps the shown list, and opens only what is new", async () => {
    const crypto = countCrypto();
    const reads = vi.spyOn(reader.session.vault, "secureGet");
    const before = shown();
    await load();
    await settle();
    expect(crypto.take()).toEqual({ decryptions: 0, signatureChecks: 0 });
    expect(shown()).toBe(before);
    // The checkpoint the messages name was found consistent with the pin: not read again.
    expect(reads.mock.calls.filter(([key]) => key === TRANSPARENCY_PIN_KEY)).toEqual([]);

    await write("four");
    crypto.take(); // the writer's own work
    await load();
    expect(crypto.take()).toEqual({ decryptions: 1, signatureChecks: 1 });
    const after = shown();
    expect(after.map((m) => m.plaintext)).toEqual(["one", "two", "three", "four"]);
    // The entries already shown are the same objects: only the new one is drawn.
    expect(after.slice(0, 3).every((entry, i) => entry === before[i])).toBe(true);
  });

  it.each([
    {
      name: "named as another account's",
      serve: (id: string) => world.messageFaults.relabel.set(id, reader.accountId),
      shows: MESSAGE_TEXTS.unverifiedSender,
    },
    {
      name: "served at another time",
      serve: (id: string) => world.messageFaults.retime.set(id, 3_600_000),
      shows: MESSAGE_TEXTS.unverifiedSender,
    },
    {
      name: "served with its ciphertext altered",
      serve: (id: string) => {
        const stored = world.rooms.get(room.id)!.messages.find((m) => m.id === id)!;
        const last = stored.ciphertext.at(-2) === "A" ? "B" : "A";
        stored.ciphertext = `${stored.ciphertext.slice(0, -2)}${last}${stored.ciphertext.at(-1)}`;
      },
      shows: MESSAGE_TEXTS.unopenable,
    },
  ])("judges a known message afresh when it is $name", async ({ serve, shows }) => {
    const id = await write("served twice");
    await load();
    expect(shown().find((m) => m.id === id)?.plaintext).toBe("served twice");

    serve(id);
    await load();
    expect(shown().find((m) => m.id === id)?.plaintext).toBe(shows);
  });
});

describe("an answer equal to the last one", () => {
  /** The reader's parses of an answer holding this message's ciphertext. */
  function countListParses() {
    const parse = vi.spyOn(JSON, "parse");
    const stored = () => world.rooms.get(room.id)!.messages.at(-1)!.ciphertext;
    return () => parse.mock.calls.filter(([text]) => typeof text === "string" && text.includes(stored())).length;
  }

  it("is not parsed, checked or opened again, and the shown list stays", async () => {
    await write("settled");
    await load();
    await settle();
    const before = shown();
    const parses = countListParses();
    const crypto = countCrypto();
    for (let i = 0; i < 3; i++) await load();
    await settle();
    expect(parses()).toBe(0);
    expect(crypto.take()).toEqual({ decryptions: 0, signatureChecks: 0 });
    expect(shown()).toBe(before);

    // Anything new in the answer reads it whole again, and shows the new message.
    await write("after the quiet");
    const written = parses(); // the double's own reading of the upload
    await load();
    expect(parses() - written).toBe(1);
    expect(shown().at(-1)?.plaintext).toBe("after the quiet");
  });

  it("is judged again under a signer record that changed since", async () => {
    await write("under a new role");
    await load();
    const record = await provenSigners(reader.session, room.id);
    const { scopes } = reader.session.signers;
    scopes.set(room.id, Promise.resolve({ ...record, roles: record.roles.map((r) => (r.accountId === owner.accountId ? { ...r, role: "moderator" } : r)) }));
    try {
      await load();
      expect(shown().at(-1)?.senderRole).toBe("moderator");
    } finally {
      scopes.set(room.id, Promise.resolve(record));
    }
    await load();
    expect(shown().at(-1)?.senderRole).toBe("owner");
  });

  it("is opened again while it holds a message whose key was missing (the key may have come since)", async () => {
    await write("written under the first key");
    const entry = roomKeyEntry(room.id, room.keyVersion);
    const stored = (await reader.vault.secureGet(entry))!;
    // As if the room had moved on to a second key: the first one is then read from the vault.
    const later = () => loadRoomMessages(reader.session, room, generateRoomKey(), room.keyVersion + 1);
    await reader.vault.secureRemove(entry);
    try {
      await later();
      expect(shown().at(-1)?.plaintext).toBe(MESSAGE_TEXTS.unopenable);
    } finally {
      await reader.vault.secureSet(entry, stored);
    }
    await later();
    expect(shown().at(-1)?.plaintext).toBe("written under the first key");
  });
});
