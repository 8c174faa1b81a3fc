// What registering in the desktop window and creating a first Den cost in saves of the
// host's vault file: each save re-encrypts the whole file under a slow key derivation, so
// the count is what the person waits for. Runs the session's own registration road and the
// engine's Den creation against the service double, with the host's vault commands answered
// by a fake host that keeps the file in memory.
import "./testing/engineHarness";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { FakeHost } from "../security/testing/fakeHostBridge";
import { closeSecureVault, secureSet, VAULT_INDEX_KEY } from "../security/secureVault";
import { authenticate } from "../session/signIn";
import type { FlowContext } from "../session/flowContext";
import { plainFlowContext } from "../session/testing/plainFlowContext";
import { buildEngineSession } from "../session/useClientStore";
import { PRESENCE_PREFERENCE_KEY, THEME_PREFERENCE_KEY } from "../session/sessionRecords";
import type { EngineSession } from "./engineSession";
import { createDenAndKeys, enableDenRecovery } from "./governance";
import { refreshCheckpoint } from "./transparency";

const host = new FakeHost();
beforeAll(() => host.install());
afterAll(async () => {
  await closeSecureVault().catch(() => undefined);
  FakeHost.uninstall();
});

type MeasuredContext = FlowContext & { checkpoint: Promise<unknown> };

function flowContext(): MeasuredContext {
  const context: MeasuredContext = {
    ...plainFlowContext(),
    checkpoint: Promise.resolve() as Promise<unknown>,
    refreshCheckpoint(engine) {
      context.checkpoint = refreshCheckpoint(engine);
      return context.checkpoint;
    },
  };
  return context;
}

let engine: EngineSession;

it("registration and a first Den save the vault file at most once per stored value", async () => {
  const context = flowContext();
  const email = `saves.${crypto.randomUUID().slice(0, 8)}@example.org`;
  await authenticate(context, "register", { email, password: "correct horse battery", username: "saves", totpCode: "" });
  expect(context.state().error).toBeNull();
  // The double may ask for the e-mail to be verified; the session is the same either way.
  const session = context.state().session ?? context.state().pendingVerification!.session;
  await context.checkpoint;
  // The window stores its two preferences as soon as it is signed in, together.
  await Promise.all([secureSet(THEME_PREFERENCE_KEY, "dark"), secureSet(PRESENCE_PREFERENCE_KEY, "online")]);

  engine = buildEngineSession(session, context.state().deviceKeys!, context.refs, context.update);
  const creation = await createDenAndKeys(engine, "Harbor", "saves");
  await enableDenRecovery(engine, creation);

  const stored = host.calls.filter(
    (c) =>
      (c.cmd === "plugin:vault|save_store_record" && c.args.key !== VAULT_INDEX_KEY) ||
      c.cmd === "plugin:vault|remove_store_record",
  ).length;
  const saves = host.count("plugin:vault|save");
  console.info(`registration and a first Den: ${stored} values stored, ${saves} host saves`);
  expect(stored).toBeGreaterThan(0);
  expect(saves).toBeLessThanOrEqual(stored);
});

it("a Den's creation stages what it stores and reports done only after one save holds it all", async () => {
  const from = host.calls.length;
  const release = host.hold("plugin:vault|save");
  let done = false;
  const creating = createDenAndKeys(engine, "Second Harbor", "saves").finally(() => (done = true));
  await vi.waitFor(() => expect(host.calls.slice(from).some((c) => c.cmd === "plugin:vault|save")).toBe(true), { timeout: 10_000 });
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(done).toBe(false);
  release();
  const { room } = await creating;

  const calls = host.calls.slice(from);
  const saveAt = calls.findIndex((c) => c.cmd === "plugin:vault|save");
  const staged = calls.filter((c) => c.cmd === "plugin:vault|save_store_record" && c.args.key !== VAULT_INDEX_KEY);
  // The room key, the pin the new log entries moved, and the devices proven in the room.
  expect(staged.map((c) => String(c.args.key)).some((key) => key.includes(room.id))).toBe(true);
  expect(staged.length).toBeGreaterThanOrEqual(2);
  expect(calls.filter((c) => c.cmd === "plugin:vault|save")).toHaveLength(1);
  expect(calls.slice(saveAt).filter((c) => c.cmd === "plugin:vault|save_store_record")).toHaveLength(0);
  const path = String(calls[saveAt]!.args.snapshotPath);
  for (const c of staged) expect(host.savedText(path, String(c.args.key))).toBeDefined();
});
