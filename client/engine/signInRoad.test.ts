// The password sign-in's road after the vault opens, in the desktop window (a fake host keeps
// the vault file) against the service double over real HTTP: the service is asked while the
// device keys unseal, and nothing signs in unless both succeed.
import "./testing/engineHarness";
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";
import { FakeHost } from "../security/testing/fakeHostBridge";
import { closeSecureVault } from "../security/secureVault";
import { deviceRecordKey, DEVICE_KEY_TEXTS } from "../security/deviceKeys";
import { vaultFileName } from "../security/nativeVault";
import { vaultNamespace } from "../security/vaultNamespace";
import { authenticate } from "../session/signIn";
import { plainFlowContext } from "../session/testing/plainFlowContext";

const host = new FakeHost();
beforeAll(() => host.install());
afterAll(async () => {
  await closeSecureVault().catch(() => undefined);
  FakeHost.uninstall();
});
afterEach(() => vi.restoreAllMocks());


/** Registers an account in this window and leaves its vault closed, as after a restart. */
async function registered(name: string) {
  const form = { email: `${name}.${crypto.randomUUID().slice(0, 8)}@example.org`, password: `${name} password`, username: name, totpCode: "" };
  const context = plainFlowContext();
  await authenticate(context, "register", form);
  expect(context.state().error).toBeNull();
  const session = context.state().session ?? context.state().pendingVerification?.session;
  await closeSecureVault();
  return { form, accountId: session!.account.id };
}

/** Holds every key derivation (the device record's unsealing) until released; sees the requests sent. */
function holdUnsealing() {
  const sent: string[] = [];
  const realFetch = globalThis.fetch;
  vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
    sent.push(`${init?.method ?? "GET"} ${new URL(String(input instanceof Request ? input.url : input)).pathname}`);
    return realFetch(input, init);
  });
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const deriveKey = crypto.subtle.deriveKey.bind(crypto.subtle);
  const held = vi.spyOn(crypto.subtle, "deriveKey").mockImplementation(async (...args) => {
    await gate;
    return deriveKey(...args);
  });
  return { sent, release, held };
}

it("signing in asks the service while the device keys unseal, and is signed in once both are done", async () => {
  const { form, accountId } = await registered("road");
  const context = plainFlowContext();
  const { sent, release, held } = holdUnsealing();
  const signingIn = authenticate(context, "login", form);
  await vi.waitFor(() => expect(held).toHaveBeenCalled(), { timeout: 10_000 });
  await vi.waitFor(() => expect(sent).toContain("POST /api/v1/sessions"), { timeout: 10_000 });
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(context.state().session).toBeNull();
  expect(context.state().pendingVerification).toBeNull();
  expect(context.state().deviceKeys).toBeNull();
  release();
  await signingIn;
  expect(context.state().error).toBeNull();
  const session = context.state().session ?? context.state().pendingVerification?.session;
  expect(session?.account.id).toBe(accountId);
  expect(context.state().deviceKeys?.signingPrivateKey).toBeDefined();
});

it("a stored record that does not unseal fails the sign-in, whatever the service answered", async () => {
  const { form } = await registered("tampered");
  const path = `/home/user/.local/share/app.moxary.client/${vaultFileName(await vaultNamespace(form.email))}`;
  const records = host.files.get(path)!.clients.get("moxary-client")!;
  const key = deviceRecordKey(form.email);
  const record = JSON.parse(host.savedText(path, key)!) as { ciphertext: string };
  // One flipped character of the sealed keys: the vault opens, the record's keys do not.
  const flipped = record.ciphertext[5] === "A" ? "B" : "A";
  record.ciphertext = record.ciphertext.slice(0, 5) + flipped + record.ciphertext.slice(6);
  records.set(key, [...new TextEncoder().encode(JSON.stringify(record))]);

  const context = plainFlowContext();
  await authenticate(context, "login", form);
  expect(context.state().error).toBe(DEVICE_KEY_TEXTS.wrongPassword);
  expect(context.state().session).toBeNull();
  expect(context.state().pendingVerification).toBeNull();
  expect(context.state().deviceKeys).toBeNull();
});
