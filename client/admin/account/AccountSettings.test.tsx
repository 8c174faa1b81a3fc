// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Account, Den } from "../../engine/apiTypes";
import type { DeviceKeys } from "../../security/deviceKeys";
import { AccountSettings } from "./AccountSettings";
import type { AccountSettingsProps } from "./accountFrame";

const api = vi.hoisted(() => ({
  security: vi.fn(),
  devices: vi.fn(),
  pendingDeviceOnboardings: vi.fn(),
  accountDeletion: vi.fn(),
  updateAccount: vi.fn(),
  updateDisplayName: vi.fn(),
  revokeDeviceCredential: vi.fn(),
  authorizeDeviceOnboarding: vi.fn(),
}));
vi.mock("../../engine/apiClient", () => ({ apiClient: api }));
const vault = vi.hoisted(() => ({ secureGet: vi.fn(), secureSet: vi.fn() }));
vi.mock("../../security/secureVault", async (original) => ({ ...(await original<object>()), ...vault }));
const bundles = vi.hoisted(() => ({ createRecoveryBundle: vi.fn(), inspectRecoveryBundle: vi.fn() }));
vi.mock("../../security/recoveryBundle", () => bundles);
const platform = vi.hoisted(() => ({
  isPlatformAuthenticatorAvailable: vi.fn(async () => false),
  listBiometricProfiles: vi.fn(async () => []),
  enrollBiometricUnlock: vi.fn(),
  removeBiometricProfile: vi.fn(),
  saveRecoveryBundleFile: vi.fn(),
}));
vi.mock("./accountPlatform", () => platform);
vi.mock("../../security/protocolObjects", async (original) => ({
  ...(await original<object>()),
  buildDeviceApproval: vi.fn(async () => ({ payload: {}, signerId: "d1", signature: "s" })),
  buildDeviceRevocation: vi.fn(async () => ({ revocation: { r: 1 }, signature: "sig" })),
  deriveIdempotencyKey: vi.fn(async (_key: string, label: string) => `key:${label}`),
}));

const HASH = "h".repeat(43);
const account: Account = { id: "acct-1234567890", username: "fox", handle: "fox", discriminator: "0420" };

function renderSettings(extra: Partial<AccountSettingsProps> = {}) {
  const props: AccountSettingsProps = {
    token: "t",
    account,
    email: "fox@example.test",
    deviceId: "d1",
    credentialHash: "c1",
    deviceKeys: { signingPublicKey: "spk", identitySigningPublicKey: "ipk" } as DeviceKeys,
    den: null,
    presence: "online",
    focusRecovery: false,
    onPresenceChanged: vi.fn(),
    onAccountChanged: vi.fn(),
    onDenChanged: vi.fn(async () => undefined),
    onNotice: vi.fn(),
    onBiometricProfilesChanged: vi.fn(async () => undefined),
    ...extra,
  };
  render(<AccountSettings {...props} />);
  return props;
}

const settle = () => act(async () => undefined);

beforeEach(() => {
  for (const fn of [...Object.values(api), ...Object.values(vault), ...Object.values(bundles)]) fn.mockReset();
  api.security.mockResolvedValue({ twoFactorEnabled: false });
  api.devices.mockResolvedValue([
    { id: "d1", name: "This laptop", current: true, lastSeenAt: "2026-01-01T00:00:00Z", identityGeneration: 1, credentialExpiresAt: "2026-06-01T00:00:00Z", credentialHash: "c1" },
    { id: "d2", name: "Old phone", current: false, lastSeenAt: "2026-01-01T00:00:00Z", identityGeneration: 1, credentialExpiresAt: "2026-06-01T00:00:00Z", credentialHash: "c2" },
  ]);
  api.pendingDeviceOnboardings.mockResolvedValue([]);
  api.accountDeletion.mockResolvedValue({ state: "none", scheduledFor: "" });
  vault.secureGet.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("AccountSettings", () => {
  it("saving unchanged names calls nothing and still says so", async () => {
    const props = renderSettings({ den: { id: "den1", name: "Hollow", displayName: "Fox" } as Den });
    await settle();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save names" })));
    expect(api.updateAccount).not.toHaveBeenCalled();
    expect(api.updateDisplayName).not.toHaveBeenCalled();
    expect(props.onNotice).toHaveBeenCalledWith("Names updated.");
  });

  it("a failed start load stores nothing and leaves set-up disabled", async () => {
    api.accountDeletion.mockRejectedValue(new Error("Session expired"));
    renderSettings();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Session expired");
    expect(screen.getByRole("button", { name: "Set up authenticator" })).toHaveProperty("disabled", true);
    expect(screen.queryByText("Old phone")).toBeNull();
  });

  it("removing a device asks first, naming it; the current device has no Remove", async () => {
    const props = renderSettings();
    await settle();
    expect(screen.getAllByRole("button", { name: "Remove" })).toHaveLength(1);
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove" })));
    expect(confirm.mock.calls[0]?.[0]).toContain("Old phone");
    expect(api.revokeDeviceCredential).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove" })));
    expect(api.revokeDeviceCredential).toHaveBeenCalledWith("t", "d2", { revocation: { r: 1 }, signature: "sig", idempotencyKey: "key:revoke-c2" });
    expect(props.onNotice).toHaveBeenCalledWith("Old phone was removed.");
    confirm.mockRestore();
  });

  it("approval waits for the comparison tick, which survives the three-second poll", async () => {
    vi.useFakeTimers();
    const onboarding = { id: "o1", deviceName: "New tablet", credential: { expiresAt: "2026-06-01T00:00:00Z" }, credentialHash: HASH };
    api.pendingDeviceOnboardings.mockResolvedValue([onboarding]);
    const props = renderSettings();
    await settle();
    const approve = () => screen.getByRole("button", { name: "Approve trusted device" });
    expect(approve()).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByLabelText(/I explicitly compared/));
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(api.pendingDeviceOnboardings.mock.calls.length).toBeGreaterThanOrEqual(2);
    expect(approve()).toHaveProperty("disabled", false);
    await act(async () => fireEvent.click(approve()));
    expect(api.authorizeDeviceOnboarding).toHaveBeenCalledWith("t", "o1", expect.objectContaining({ idempotencyKey: "key:approve-o1" }));
    expect(props.onNotice).toHaveBeenCalledWith("New tablet is authorized. It can now finish sign-in and verify its transparency proof.");
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("the deletion form asks for a code only with two-factor on (%s)", async (enabled, fields) => {
    api.security.mockResolvedValue({ twoFactorEnabled: enabled });
    renderSettings();
    await settle();
    expect(screen.queryAllByLabelText("Authenticator code for deletion")).toHaveLength(fields);
  });

  it("an empty recovery password asks for the unprotected confirmation; a cancelled picker is silent", async () => {
    bundles.createRecoveryBundle.mockResolvedValue("{bundle}");
    bundles.inspectRecoveryBundle.mockResolvedValue({ createdAt: "2026-12-17T23:30:00.000Z", passwordProtected: false, identityGeneration: 1, roomKeyRecordCount: 0 });
    platform.saveRecoveryBundleFile.mockResolvedValue({ saved: false, method: "picker" });
    const props = renderSettings();
    await settle();
    const section = document.querySelector(".recovery-settings") as HTMLElement;
    fireEvent.change(within(section).getByPlaceholderText("Leave blank, or use 16+ characters"), { target: { value: "x".repeat(15) } });
    expect(within(section).getByRole("button", { name: "Choose location and save bundle" })).toHaveProperty("disabled", true);
    expect(within(section).getByText("Use at least 16 characters, or leave this blank.")).toBeTruthy();
    fireEvent.change(within(section).getByPlaceholderText("Leave blank, or use 16+ characters"), { target: { value: "" } });
    fireEvent.click(within(section).getByRole("button", { name: "Choose location and save bundle" }));
    expect(bundles.createRecoveryBundle).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(within(section).getByRole("button", { name: "Save without password" })));
    expect(platform.saveRecoveryBundleFile).toHaveBeenCalledWith("{bundle}", "moxary-recovery-acct-123-2026-12-17.json");
    expect(vault.secureSet).not.toHaveBeenCalled();
    expect(props.onNotice).not.toHaveBeenCalled();
  });

  it("verifying records the bundle's own creation time", async () => {
    bundles.inspectRecoveryBundle.mockResolvedValue({ createdAt: "2026-01-02T00:00:00.000Z", passwordProtected: true, identityGeneration: 2, roomKeyRecordCount: 1 });
    vault.secureGet.mockResolvedValue(JSON.stringify({ bundleCreatedAt: "2026-05-05T00:00:00.000Z", bundleVerifiedAt: null, lastPromptedAt: null }));
    renderSettings();
    await settle();
    const file = new File(["{saved}"], "saved.json", { type: "application/json" });
    await act(async () => fireEvent.change(screen.getByLabelText("Saved recovery bundle"), { target: { files: [file] } }));
    expect(screen.getByText("Selected: saved.json")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Verify saved bundle" })));
    expect(bundles.inspectRecoveryBundle).toHaveBeenCalledWith("{saved}", "", "ipk");
    const stored = JSON.parse(vault.secureSet.mock.calls[0]?.[1] as string);
    expect(vault.secureSet.mock.calls[0]?.[0]).toBe("moxary.recovery-bundle-status.v1.acct-1234567890");
    expect(stored.bundleCreatedAt).toBe("2026-01-02T00:00:00.000Z");
    expect(stored.bundleVerifiedAt).toBe(stored.lastPromptedAt);
    expect(screen.getByRole("status").textContent).toContain("1 room-key record.");
  });
});
