// Recovery bundles and Den recovery envelopes we write, opened by an
// independent implementation (Python's `cryptography`, fixtures/recovery_interop.py),
// and the same items made there opened by our code.

import { afterEach, expect, it } from "vitest";
import { generateDenRecoverySecret, openDenRecoveryEnvelope, sealDenRecoveryEnvelope } from "./denRecovery";
import { generateDeviceKeys } from "./deviceKeys";
import { base64UrlEncode } from "./encoding";
import { createRecoveryBundle, openRecoveryBundle } from "./recoveryBundle";
import { generateRoomKey, storeRoomKey } from "./roomKeys";
import { openSecureVault, resetIncompatibleSecureStorage } from "./secureVault";
import { missingPythonCryptography, runPythonFixture } from "./testing/pythonCryptography";

afterEach(async () => {
  await resetIncompatibleSecureStorage();
});

it("bundles and Den envelopes open the same in Python's cryptography and in our code", async (ctx) => {
  const missing = missingPythonCryptography();
  if (missing) ctx.skip(`${missing}: skipping the recovery interop check`);

  const device = (await generateDeviceKeys("pw", true)).keys;
  const roomKeys = [generateRoomKey(), generateRoomKey()];
  await openSecureVault("interop@example.com", "pw");
  await storeRoomKey("room-1", roomKeys[0]!, device.vaultKey);
  await storeRoomKey("room-ä", roomKeys[1]!, device.vaultKey, 3);
  const passphrase = "a pässphrase of sixteen";
  const bundles = [
    { text: await createRecoveryBundle(device, passphrase), passphrase },
    { text: await createRecoveryBundle(device, ""), passphrase: "" },
  ];

  const secret = generateDenRecoverySecret();
  const envelopeKey = generateRoomKey();
  const envelope = await sealDenRecoveryEnvelope("den-1", "room-ä", 2, secret, envelopeKey);
  // Python gets the words as a person might type them back.
  const typed = `\n ${secret.toUpperCase().split(" ").join(" \t ")} `;

  const run = runPythonFixture("recovery_interop.py", {
    open: { bundles, envelopes: [{ denId: "den-1", roomId: "room-ä", keyVersion: 2, secret: typed, envelope }] },
    make: { bundlePassphrase: passphrase, roomEntry: "moxary.room-key.v1.room-9:v2", denId: "den-7", roomId: "room-7", keyVersion: 1, secret: typed },
  });
  expect(run.stderr).toBe("");
  const { opened, made } = JSON.parse(run.stdout);

  const want = {
    memberOrder: ["version", "createdAt", "passwordProtected", "protectedRecoveryAuthority", "roomKeyRecords"],
    identitySigningPublicKey: device.identitySigningPublicKey,
    selfTest: true,
    vaultKey: base64UrlEncode(device.vaultKey),
    roomKeys: {
      "moxary.room-key.v1.room-1": base64UrlEncode(roomKeys[0]!),
      "moxary.room-key.v1.room-ä:v3": base64UrlEncode(roomKeys[1]!),
    },
  };
  expect(opened.bundles).toEqual([want, want]);
  expect(opened.envelopes).toEqual([base64UrlEncode(envelopeKey)]);

  const ours = await openRecoveryBundle(made.bundle.text, passphrase, made.bundle.identitySigningPublicKey, true);
  expect(base64UrlEncode(ours.vaultKey)).toBe(made.bundle.vaultKey);
  expect(ours.bundle.protectedRecoveryAuthority.identityGeneration).toBe(2);
  expect(base64UrlEncode(await openDenRecoveryEnvelope("den-7", "room-7", 1, secret, made.envelope.envelope))).toBe(
    made.envelope.roomKey,
  );
  // About four million PBKDF2 rounds between the two sides: on a loaded CI machine this takes
  // far longer than the suite's usual limit.
}, 120_000);
