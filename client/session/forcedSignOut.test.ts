// The service refusing the session's token (it was ended elsewhere) signs the window out:
// the resume record goes, the vault closes, the sign-in page says why. A refusal while
// signing in changes nothing.
import { createTestClient, newDeviceAccount, type DeviceAccount, type TestClient } from "./testing/clientHarness";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { apiClient } from "../engine/apiClient";
import { closeSecureVault, openSecureVault, openVaultNamespace } from "../security/secureVault";
import { listenToSessionEvents, SESSION_ENDED_NOTICE } from "./sessionEvents";
import { RESUME_RECORD_KEY } from "./sessionRecords";
import { secureGet } from "../security/secureVault";

let client: TestClient;
let ada: DeviceAccount;
let stopListening: () => void;

beforeAll(async () => {
  vi.stubGlobal("window", new EventTarget());
  client = createTestClient();
  stopListening = listenToSessionEvents(window, client.context.update, client.refs);
  ada = newDeviceAccount("ada");
  await client.register(ada);
}, 60_000);

afterAll(() => {
  stopListening();
  vi.unstubAllGlobals();
});

it("a 401 for the running session signs it out, removes the resume record and closes the vault", async () => {
  expect(await secureGet(RESUME_RECORD_KEY)).toBeDefined();
  client.context.update({ modal: "admin", selectedDenId: "den-1" });
  const token = client.state().session!.token;
  // Ended elsewhere (another device's sign-out of this session, a password reset…).
  await apiClient.logout(token);

  await expect(client.actions.loadDens()).rejects.toMatchObject({ status: 401 });

  expect(client.state()).toMatchObject({
    session: null,
    deviceKeys: null,
    selectedDenId: null,
    notice: SESSION_ENDED_NOTICE,
    // A dialog left open shows again at the next sign-in.
    modal: "admin",
  });
  expect(client.refs.generation.ended).toBe(false);
  await client.refs.archiveSaveChain.drain();
  expect(openVaultNamespace()).toBeUndefined();
  await openSecureVault(ada.email, ada.password);
  try {
    expect(await secureGet(RESUME_RECORD_KEY)).toBeUndefined();
  } finally {
    await closeSecureVault();
  }
});

it("a 401 answering a sign-in leaves the sign-in page as it was", async () => {
  client.context.update({ notice: null, error: null });
  const before = client.state();
  await expect(
    apiClient.login({
      email: ada.email,
      password: "not the password at all",
      deviceName: "Desktop device",
      encryptionPublicKey: "x",
      signingPublicKey: "y",
      idempotencyKey: "z",
    }),
  ).rejects.toMatchObject({ status: 401 });
  expect(client.state()).toBe(before);
});
