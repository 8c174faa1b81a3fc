// The template reader against the service: every room or Den identity the service refuses, the
// reader refuses first, so an import never stops half-way on a limit it could have seen.
import { createTestAccount, createTestDen, type TestAccount } from "../../engine/testing/engineHarness";
import { beforeAll, expect, it } from "vitest";
import { apiClient } from "../../engine/apiClient";
import type { Den } from "../../engine/apiTypes";
import { createRoomInDen } from "../../engine/governance";
import { parseDenTemplate } from "./denTemplate";

let owner: TestAccount;
let den: Den;

beforeAll(async () => {
  owner = await createTestAccount("builder");
  ({ den } = await createTestDen(owner, "Limits"));
});

const png = (bytes: number) => `data:image/png;base64,${Buffer.alloc(bytes, 7).toString("base64")}`;

type Case = [name: string, room: Record<string, unknown>, identity: Record<string, unknown>, reader: boolean, service: boolean];

const cases: Case[] = [
  ["a plain room", {}, {}, true, true],
  ["position 1,000,000", { position: 1_000_000 }, {}, true, true],
  ["position 1,000,001", { position: 1_000_001 }, {}, false, false],
  ["position 2,000,000", { position: 2_000_000 }, {}, false, false],
  ["position 1e21", { position: 1e21 }, {}, false, false],
  ["topic of 256", { topic: "t".repeat(256) }, {}, true, true],
  ["topic of 257", { topic: "t".repeat(257) }, {}, false, false],
  ["MOTD of 513", { motd: "m".repeat(513) }, {}, false, false],
  ["category of 48", { category: "c".repeat(48) }, {}, true, true],
  ["category of 49", { category: "c".repeat(49) }, {}, false, false],
  ["a Cyrillic name", { name: "кухня" }, {}, true, true],
  ["a name with a space", { name: "two words" }, {}, false, false],
  // The service takes longer names than a template carries: the reader is the stricter.
  ["a name of 49 code points", { name: "ж".repeat(49) }, {}, false, true],
  ["a logo at 256 KiB", {}, { iconDataUrl: png(262_144) }, true, true],
  ["a logo one byte over", {}, { iconDataUrl: png(262_145) }, false, false],
  ["a logo that is not base64", {}, { iconDataUrl: "data:image/png;base64,!!!!" }, false, false],
  ["a logo with broken padding", {}, { iconDataUrl: "data:image/png;base64,AAA" }, false, false],
  ["a Den name of 64", {}, { name: "n".repeat(64) }, true, true],
  ["a blank Den name", {}, { name: "   " }, false, false],
];

let serial = 0;

async function serviceTakes(room: Record<string, unknown>, identity: Record<string, unknown>): Promise<boolean> {
  try {
    if (Object.keys(identity).length > 0) {
      await apiClient.updateDen(owner.token, den.id, { name: "Limits", description: "", iconDataUrl: "", ...identity });
    } else {
      await createRoomInDen(owner.session, den.id, { allowedUserTypeIds: [], ...room } as never);
    }
    return true;
  } catch {
    return false;
  }
}

it.each(cases)("%s", async (_name, overrides, identity, reader, service) => {
  serial += 1;
  const room = { name: `room${serial}`, topic: "", motd: "", kind: "text", visibility: "open", minimumRole: "member", category: "", position: 0, ...overrides };
  const text = JSON.stringify({ version: 1, den: { name: "Limits", description: "", iconDataUrl: null, ...identity }, rooms: [room] });
  let read = true;
  try {
    parseDenTemplate(text);
  } catch {
    read = false;
  }
  const taken = await serviceTakes(room, identity);
  expect([read, taken]).toEqual([reader, service]);
});
