// Figures for the conversation engine against the service double (real HTTP on loopback, the
// real WebAssembly core):
// - loading a room's 200 newest messages (fetch, open, decode, prove each sender, reduce)
//   beside the floor of the same 200 AES-GCM decryptions and decodes alone, and what proving
//   the senders adds to it (Web Crypto signature checks; the security core is not involved);
// - one room send in a realistic Den: the engine's own work (key, stamp, encrypt, sign)
//   beside the admission re-verification every send waits on.
import "../engine/testing/serviceDouble";
import { admitMember, createTestAccount, createTestDen, type TestAccount } from "../engine/testing/engineHarness";
import { it } from "vitest";
import { apiClient } from "../engine/apiClient";
import type { Den, DenMember, Room } from "../engine/apiTypes";
import { decodeEventPayload, type EventPayload } from "../engine/eventPayload";
import { loadVerifiedRoomAdmission } from "../engine/admission";
import { submitGovernanceChange } from "../engine/governance";
import { loadRoomMessages, openRoomMessages, sealRoomMessage, sendRoomEvent } from "../engine/messages";
import { provenSigners, verificationKey } from "../engine/messageSigners";
import { checkSender } from "../engine/senderProof";
import { splitSignedPayload } from "../security/messageSender";
import { aggregateReactions, applyTimelineState, reduceTimelineEvents } from "../engine/timeline";
import { refreshTransparency } from "../engine/transparency";
import { decryptMessageBody } from "../security/messageCrypto";
import { utf8Decode } from "../security/encoding";
import { generateRoomKey, openBox, storeRoomKey } from "../security/roomKeys";

const LINES = [
  "Ferry leaves at noon from the north pier, bring the charts",
  "Tide tables for next week are pinned in the harbour office",
  "Can someone check the lamp on the breakwater? It flickered last night.",
  "Lunch at the keeper's house after the inspection",
  "Storm warning lifted, boats may go out again from six",
];

async function time(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

/**
 * Alternating rounds, so a drifting machine load hits every figure alike; answers the best
 * round of each (the machine is shared, and other work only ever adds time).
 */
async function rounds(count: number, works: readonly (() => Promise<unknown>)[]): Promise<number[]> {
  const times = works.map(() => [] as number[]);
  for (let i = 0; i < count; i++) {
    for (const [slot, work] of works.entries()) times[slot]!.push(await time(work));
  }
  return times.map((list) => Math.min(...list));
}

const ms = (value: number) => `${value.toFixed(2)} ms`;

async function keepKey(account: TestAccount, room: Room, key: Uint8Array<ArrayBuffer>): Promise<void> {
  await storeRoomKey(room.id, key, account.keys.vaultKey, room.keyVersion, account.vault);
}

function openRoom(account: TestAccount, room: Room, key: Uint8Array<ArrayBuffer>): void {
  account.session.openRoomIdRef.current = room.id;
  account.session.update({ roomKey: key });
}

it("loading 200 room messages", async () => {
  const [owner, reader] = await Promise.all([createTestAccount("keeper"), createTestAccount("reader")]);
  const { den, room } = await createTestDen(owner, "Bench Quay");
  await admitMember(owner, den.id, reader);
  const key = generateRoomKey();
  await Promise.all([keepKey(owner, room, key), keepKey(reader, room, key)]);
  const checkpoint = (await refreshTransparency(owner.session)).checkpoint.payload;
  for (let i = 0; i < 200; i++) {
    const payload: EventPayload =
      i % 10 === 9
        ? { kind: "reaction", text: "", reaction: { targetId: "placeholder", emoji: "👍", action: "add" } }
        : { kind: "message", text: `${LINES[i % LINES.length]} (${i})` };
    const { body } = await sealRoomMessage(owner.session, room, payload, checkpoint);
    await apiClient.sendMessage(owner.token, room.id, body);
  }
  openRoom(reader, room, key);
  await refreshTransparency(reader.session);
  const fetched = await apiClient.messages(reader.token, room.id);

  // The first load proves the room's signers (one admission verification) and keeps them.
  const first = await openRoomMessages(reader.session, room, fetched, key, room.keyVersion);
  const unproven = first.filter((m) => m.senderUnverified || m.failedToDecrypt).length;
  if (unproven !== 0) throw new Error(`${unproven} of the bench's messages do not prove their sender`);

  // The engine's part of a load: opening, decoding, proving each sender and reducing, for a
  // list this session has not opened before.
  const open = async () => {
    reader.session.memory.messages.clear();
    const messages = await openRoomMessages(reader.session, room, fetched, key, room.keyVersion);
    const reduction = reduceTimelineEvents(messages, reader.accountId, new Set([owner.accountId]));
    for (const message of messages) applyTimelineState(message, reduction);
    aggregateReactions(messages, reader.accountId);
  };
  // The same with the verification keys imported again, as the first load of a session does.
  const openCold = () => {
    reader.session.signers.keys.clear();
    return open();
  };
  // The floor: the same decryptions and decodes with nothing around them, the key imported
  // once (as the load does); and, as a second figure, imported for every message.
  const aes = () => crypto.subtle.importKey("raw", key, { name: "AES-GCM" }, false, ["decrypt"]);
  const floor = async () => {
    const cryptoKey = await aes();
    await Promise.all(fetched.map(async (message) => decodeEventPayload(utf8Decode(await openBox(cryptoKey, message, room.id)))));
  };
  const perMessage = () =>
    Promise.all(
      fetched.map(async (message) => decodeEventPayload(await decryptMessageBody(room.id, key, message, message.keyVersion))),
    );
  // The sender checks alone, over payloads already decrypted: 200 signature verifications
  // and the comparisons around them.
  const cryptoKey = await aes();
  const opened = await Promise.all(
    fetched.map(async (message) => {
      const signed = splitSignedPayload(utf8Decode(await openBox(cryptoKey, message, room.id)))!;
      return { message, payload: { decoded: decodeEventPayload(signed.signedText), signed } };
    }),
  );
  const signers = await provenSigners(reader.session, room.id);
  const keyOf = (publicKey: string) => verificationKey(reader.session, publicKey);
  const checks = () =>
    Promise.all(opened.map(({ message, payload }) => checkSender(message, { roomId: room.id, keyVersion: 1 }, payload, signers, keyOf)));
  // The same list opened again, as a poll finding nothing new does.
  const openAgain = () => openRoomMessages(reader.session, room, fetched, key, room.keyVersion);
  // The whole load as the session runs it, the fetch from the double included (a poll).
  const load = () => loadRoomMessages(reader.session, room, key, room.keyVersion);
  const works = [open, openCold, floor, perMessage, checks, openAgain, load];
  await rounds(5, works);
  const [openMs, coldMs, floorMs, perMessageMs, checksMs, againMs, loadMs] = await rounds(61, works);
  console.log(
    [
      `room load of ${fetched.length} messages, best of 61 interleaved rounds:`,
      `  open + decode + prove + reduce the list   ${ms(openMs)}  = ${(openMs / floorMs).toFixed(2)}x the floor`,
      `  floor: 200 decryptions + decodes alone    ${ms(floorMs)}`,
      `  what proving the senders adds to it       ${ms(openMs - floorMs)}  (bound 50 ms; the reduction is in it too)`,
      `    the same, verification keys imported    ${ms(coldMs - floorMs)}  (the first load of a session)`,
      `    200 sender checks alone                 ${ms(checksMs)}`,
      `  the floor, key imported per message       ${ms(perMessageMs)}`,
      `  the same list opened again (a poll)       ${ms(againMs)}  = ${(againMs / floorMs).toFixed(2)}x the floor`,
      `  whole poll with the fetch from the double ${ms(loadMs)}`,
    ].join("\n"),
  );
}, 300_000);

/**
 * A Den shaped like the core's admission bench: 80 current members and 20 former ones whose
 * history stays in the log (one device each here: further devices would each need the
 * pairing flow).
 */
async function realisticDen(): Promise<{ owner: TestAccount; den: Den; room: Room }> {
  const owner = await createTestAccount("keeper");
  const { den } = await createTestDen(owner, "Realistic Den");
  const accounts = await Promise.all(Array.from({ length: 100 }, (_, i) => createTestAccount(`member${i}`)));
  for (const account of accounts) await admitMember(owner, den.id, account);
  const members: DenMember[] = await apiClient.members(owner.token, den.id);
  for (const account of accounts.slice(80)) {
    const member = members.find((m) => m.accountId === account.accountId)!;
    await submitGovernanceChange(owner.session, den.id, member, "membership_revocation", null);
  }
  const room = (await apiClient.rooms(owner.token, den.id))[0]!;
  return { owner, den, room };
}

it("one room send in a realistic Den", async () => {
  const { owner, den, room } = await realisticDen();
  const key = generateRoomKey();
  await keepKey(owner, room, key);
  openRoom(owner, room, key);
  const payload: EventPayload = { kind: "message", text: LINES[0]! };
  const checkpoint = (await refreshTransparency(owner.session)).checkpoint.payload;
  const admission = () => loadVerifiedRoomAdmission(owner.session, den.id, room.id, room.keyVersion);
  const own = () => sealRoomMessage(owner.session, room, payload, checkpoint);
  const send = () => sendRoomEvent(owner.session, room, payload);
  const recipients = (await admission()).recipients.length;
  // The engine's own work runs in rounds of its own: between admission rounds it would pay
  // for the collection of the megabytes of evidence each verification leaves behind.
  const [ownMs] = await rounds(31, [own]);
  await rounds(2, [admission, send]);
  const [admissionMs, sendMs] = await rounds(15, [admission, send]);
  console.log(
    [
      `room send in a Den of 80 members and 20 former ones (${recipients} recipients),`,
      "best of 15 interleaved rounds (own work: best of 31 rounds of its own):",
      `  admission re-verification (refresh, evidence, core)   ${ms(admissionMs)}`,
      `  engine's own work (key, stamp, encrypt, sign)         ${ms(ownMs)}  = ${((ownMs / admissionMs) * 100).toFixed(2)}% of it (bound 10%)`,
      `  whole send (with upload and reload)                   ${ms(sendMs)}`,
    ].join("\n"),
  );
}, 900_000);


