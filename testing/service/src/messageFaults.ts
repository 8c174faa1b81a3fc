// A hostile service's moves on the message lists it serves, for client tests. Off by
// default. The stored messages stay as they were uploaded; only the answers of the two
// message lists change: a message named as another account's (or only given its name and
// handle, its sender kept), served a second time under
// an id of its own, served under another message's id, served at another time, or with
// times written as any text.
import type { StoredMessage } from "./model.ts";
import { HttpError, obj, str } from "./http.ts";

export interface MessageFaults {
  /** Served id → the account the lists name as its sender (with that account's name and handle). */
  readonly relabel: Map<string, string>;
  /** Stored message id → the id of its copy, served once more after the last message. */
  readonly replay: Map<string, string>;
  /** Served id → milliseconds added to the served `createdAt` and `receivedAt`. */
  readonly retime: Map<string, number>;
  /** Served id → the text served as its `createdAt` and `receivedAt`, date or not. */
  readonly restamp: Map<string, string>;
  /** Stored message id → the id it is served under instead of its own (two swapped, say). */
  readonly rename: Map<string, string>;
  /** Served id → the account whose name and handle the lists give it; its sender stays. */
  readonly label: Map<string, string>;
}

/** A served message: a stored one, switched, with the account whose name it is served under. */
export type ServedMessage = StoredMessage & { namedAs: string };

export function noMessageFaults(): MessageFaults {
  return { relabel: new Map(), replay: new Map(), retime: new Map(), restamp: new Map(), rename: new Map(), label: new Map() };
}

/** What a list serves of the stored messages (oldest first), the switches applied. */
export function servedMessages(faults: MessageFaults, stored: readonly StoredMessage[]): ServedMessage[] {
  // A copy is switched by its own id, so it can differ from the message it copies.
  const shown = (m: StoredMessage, id = m.id): ServedMessage => {
    const shift = faults.retime.get(id) ?? 0;
    const stamp = faults.restamp.get(id);
    const senderAccountId = faults.relabel.get(id) ?? m.senderAccountId;
    return {
      ...m,
      id,
      senderAccountId,
      namedAs: faults.label.get(id) ?? senderAccountId,
      createdAt: stamp ?? (shift ? new Date(Date.parse(m.createdAt) + shift).toISOString() : m.createdAt),
      receivedAt: stamp ?? (shift ? new Date(Date.parse(m.receivedAt) + shift).toISOString() : m.receivedAt),
    };
  };
  const list = stored.map((m) => shown(m, faults.rename.get(m.id)));
  for (const m of stored) {
    const copyId = faults.replay.get(m.id);
    if (copyId !== undefined) list.push(shown(m, copyId));
  }
  return list;
}

/**
 * Sets the switches from a request body, replacing all of them ({} switches them off):
 * `replay` [{messageId, copyId}], `relabel` [{messageId, accountId}], `retime`
 * [{messageId, shiftMs}], `restamp` [{messageId, time}] (a text of 1 to 64 characters),
 * `rename` [{messageId, servedId}] (a stored message served under that id; its copies keep
 * theirs), `label` [{messageId, accountId}] (that account's name and handle, the sender kept);
 * a relabel, label, retime or restamp names a message by the id it is served under: a
 * stored message, a copy or a new name of this body. Every message and account must exist, and nothing changes when one does not.
 */
export function setMessageFaults(
  faults: MessageFaults,
  body: unknown,
  known: { message(id: string): boolean; account(id: string): boolean },
): void {
  const b = obj(body);
  const list = (key: string): Record<string, unknown>[] => {
    const v = b[key];
    if (v === undefined) return [];
    if (!Array.isArray(v)) throw new HttpError(400, "invalid_request", `${key} must be a list`);
    return v.map((item) => obj(item, `An entry of ${key}`));
  };
  const stored = (o: Record<string, unknown>) => {
    const id = str(o, "messageId", { min: 1, max: 128 });
    if (!known.message(id)) throw new HttpError(404, "not_found", `No message ${id}`);
    return id;
  };
  const replay = list("replay").map((o) => [stored(o), str(o, "copyId", { min: 1, max: 128 })] as const);
  const rename = list("rename").map((o) => [stored(o), str(o, "servedId", { min: 1, max: 128 })] as const);
  // Ids served that no stored message has: the copies', and the new names.
  const copies = new Set([...replay, ...rename].map(([, servedId]) => servedId));
  const served = (o: Record<string, unknown>) => {
    const id = str(o, "messageId", { min: 1, max: 128 });
    return copies.has(id) ? id : stored(o);
  };
  const named = (key: string) =>
    list(key).map((o) => {
      const accountId = str(o, "accountId", { min: 1, max: 128 });
      if (!known.account(accountId)) throw new HttpError(404, "not_found", `No account ${accountId}`);
      return [served(o), accountId] as const;
    });
  const relabel = named("relabel");
  const label = named("label");
  const retime = list("retime").map((o) => {
    const shift = o.shiftMs;
    if (!Number.isSafeInteger(shift)) throw new HttpError(400, "invalid_request", "shiftMs must be an integer");
    return [served(o), shift as number] as const;
  });
  const restamp = list("restamp").map((o) => [served(o), str(o, "time", { min: 1, max: 64 })] as const);
  faults.relabel.clear();
  faults.replay.clear();
  faults.retime.clear();
  faults.restamp.clear();
  faults.rename.clear();
  faults.label.clear();
  for (const [id, copyId] of replay) faults.replay.set(id, copyId);
  for (const [id, accountId] of relabel) faults.relabel.set(id, accountId);
  for (const [id, shift] of retime) faults.retime.set(id, shift);
  for (const [id, time] of restamp) faults.restamp.set(id, time);
  for (const [id, servedId] of rename) faults.rename.set(id, servedId);
  for (const [id, accountId] of label) faults.label.set(id, accountId);
}
