// A completed password reset wipes the local vault of the account the service confirms it
// reset, and no other, on a device that holds two accounts' vaults. The token comes the way a
// person gets it: out of band (the e-mail), or handed to this device by a development service.
import { createTestClient, newDeviceAccount, vaultRecords, type DeviceAccount, type TestClient } from "./testing/clientHarness";
import { beforeEach, describe, expect, it } from "vitest";
import { apiClient } from "../engine/apiClient";
import { closeSecureVault, openSecureVault } from "../security/secureVault";
import { confirmedResetAddress, RECOVERY_TEXTS } from "./recoveryFlows";

let client: TestClient;
let ada: DeviceAccount;
let bea: DeviceAccount;

/** How many records the account's vault on this device holds (0: wiped or never made). */
async function vaultSize(account: DeviceAccount): Promise<number> {
  await openSecureVault(account.email, account.password);
  try {
    return (await vaultRecords()).size;
  } finally {
    await closeSecureVault();
  }
}

/** The reset link's token, as the e-mail would bring it. */
async function mailedToken(account: DeviceAccount): Promise<string> {
  const answer = await apiClient.startPasswordReset(account.email);
  return answer.developmentResetToken!;
}

describe("finishing a password reset", () => {
  beforeEach(async () => {
    client = createTestClient();
    ada = newDeviceAccount("ada");
    bea = newDeviceAccount("bea");
    for (const account of [ada, bea]) {
      await client.register(account);
      await client.actions.signOut();
    }
    // A fresh window, as opened from the e-mailed link: it asked for nothing itself.
    client = createTestClient();
  }, 60_000);

  it.each<{ name: string; token: () => Promise<string>; typed: () => string; wiped: () => DeviceAccount[] }>([
    {
      name: "with the mailed token and the reset account's address wipes that vault only",
      token: () => mailedToken(ada),
      typed: () => `  ${ada.email.toUpperCase()} `,
      wiped: () => [ada],
    },
    {
      name: "with the mailed token and another account's address wipes nothing",
      token: () => mailedToken(ada),
      typed: () => bea.email,
      wiped: () => [],
    },
    {
      name: "with a blank address wipes nothing",
      token: () => mailedToken(ada),
      typed: () => "   ",
      wiped: () => [],
    },
    {
      name: "with the token a development service handed this device wipes that vault only",
      token: async () => {
        await client.actions.requestPasswordReset(ada.email);
        return client.state().resetToken!;
      },
      typed: () => ada.email,
      wiped: () => [ada],
    },
  ])("$name", async ({ token, typed, wiped }) => {
    const sizes = { ada: await vaultSize(ada), bea: await vaultSize(bea) };
    expect(sizes.ada).toBeGreaterThan(0);
    expect(sizes.bea).toBeGreaterThan(0);

    await client.actions.finishPasswordReset(await token(), typed(), "a brand new password");

    expect(client.state().error).toBeNull();
    expect(client.state().notice).toBe(RECOVERY_TEXTS.resetDone);
    const gone = wiped();
    expect(await vaultSize(ada)).toBe(gone.includes(ada) ? 0 : sizes.ada);
    expect(await vaultSize(bea)).toBe(gone.includes(bea) ? 0 : sizes.bea);
  });
});

describe("confirmedResetAddress", () => {
  const request = { email: "ada@example.org", token: "handed-token" };
  it.each<[string, unknown, typeof request | null, string, string | null]>([
    ["the address the service names", { email: "Ada@Example.org" }, null, "mailed", "Ada@Example.org"],
    ["the service's address over this device's request", { email: "bea@example.org" }, request, "handed-token", "bea@example.org"],
    ["this device's request when the service names none and the token is the one handed", undefined, request, " handed-token ", "ada@example.org"],
    ["nothing for another token", undefined, request, "mailed", null],
    ["nothing without a request or a named address", {}, null, "mailed", null],
    ["nothing for an address that is not text", { email: ["ada@example.org"] }, null, "mailed", null],
  ])("%s", (_, answer, remembered, token, want) => {
    expect(confirmedResetAddress(answer, remembered, token)).toBe(want);
  });
});
