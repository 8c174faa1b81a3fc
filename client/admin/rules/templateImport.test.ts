// Importing a template into a Den over the service double: what is checked before the first
// change, what a stopped import reports, and that importing again adds only what is missing.
import { createTestAccount, createTestDen, type TestAccount } from "../../engine/testing/engineHarness";
import { afterEach, beforeAll, expect, it, vi } from "vitest";
import { apiClient } from "../../engine/apiClient";
import type { Den } from "../../engine/apiTypes";
import { createRoomInDen } from "../../engine/governance";
import { parseDenTemplate, type DenTemplate } from "./denTemplate";
import { importDenTemplate, IMPORT_TEXTS, importStoppedText, type TemplateImportSteps } from "./templateImport";

let owner: TestAccount;

beforeAll(async () => {
  owner = await createTestAccount("builder");
});
afterEach(() => vi.unstubAllGlobals());

const room = (name: string, position: number) => ({ name, topic: "", motd: "", kind: "text", visibility: "open", minimumRole: "member", category: "", position });
const template = (...rooms: ReturnType<typeof room>[]): DenTemplate =>
  parseDenTemplate(JSON.stringify({ version: 1, den: { name: "Imported", description: "From a file", iconDataUrl: null }, rooms }));

function steps(den: Den, log: string[] = []): TemplateImportSteps {
  return {
    currentRooms: () => apiClient.rooms(owner.token, den.id),
    replaceIdentity: async (identity) => {
      log.push("identity");
      await apiClient.updateDen(owner.token, den.id, { ...identity, iconDataUrl: identity.iconDataUrl ?? "" });
    },
    createRoom: async (r) => {
      log.push(r.name);
      await createRoomInDen(owner.session, den.id, { ...r, allowedUserTypeIds: [] });
    },
  };
}

const roomNames = async (den: Den) => (await apiClient.rooms(owner.token, den.id)).map((r) => r.name).sort();

/** The service stops answering room creations after `allowed` of them. */
function failCreationsAfter(allowed: number): void {
  const realFetch = globalThis.fetch;
  let created = 0;
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const creation = init?.method === "POST" && /\/dens\/[^/]+\/rooms$/.test(new URL(String(input)).pathname);
    if (creation && ++created > allowed) return new Response(JSON.stringify({ code: "unavailable", message: "Service unavailable" }), { status: 503 });
    return realFetch(input, init);
  });
}

it("creates the missing rooms in position order and skips names the Den has in any case", async () => {
  const { den } = await createTestDen(owner, "Target");
  const log: string[] = [];
  const count = await importDenTemplate(template(room("News", 2), room("GENERAL", 0), room("lobby", 1)), { replaceIdentity: false, mayAdminister: true }, steps(den, log));
  expect(count).toBe(2);
  expect(log).toEqual(["lobby", "News"]);
  expect(await roomNames(den)).toEqual(["News", "general", "lobby"]);
});

it("stops with a list of what it created, and importing again adds only the rest", async () => {
  const { den } = await createTestDen(owner, "Target");
  const file = template(room("alpha", 0), room("beta", 1), room("gamma", 2));
  failCreationsAfter(1);
  const stopped = importDenTemplate(file, { replaceIdentity: true, mayAdminister: true }, steps(den));
  await expect(stopped).rejects.toThrow(importStoppedText("Service unavailable", ["alpha"], true));
  vi.unstubAllGlobals();
  expect(await roomNames(den)).toEqual(["alpha", "general"]);
  expect((await apiClient.dens(owner.token)).find((d) => d.id === den.id)?.name).toBe("Imported");

  // The retry reads the Den's rooms afresh, so the room the first attempt made is skipped.
  const log: string[] = [];
  expect(await importDenTemplate(file, { replaceIdentity: false, mayAdminister: true }, steps(den, log))).toBe(2);
  expect(log).toEqual(["beta", "gamma"]);
  expect(await roomNames(den)).toEqual(["alpha", "beta", "gamma", "general"]);
});

it("a viewer who cannot administer the Den is refused before anything is read or sent", async () => {
  const { den } = await createTestDen(owner, "Target");
  const log: string[] = [];
  const watched = { ...steps(den, log), currentRooms: async () => (log.push("read"), []) };
  await expect(importDenTemplate(template(room("alpha", 0)), { replaceIdentity: true, mayAdminister: false }, watched)).rejects.toThrow(IMPORT_TEXTS.notAdministrator);
  expect(log).toEqual([]);
});
