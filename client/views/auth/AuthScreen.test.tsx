// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthScreen, type AuthScreenProps } from "./AuthScreen";

afterEach(cleanup);

function props(overrides: Partial<AuthScreenProps> = {}): AuthScreenProps {
  return {
    busy: false,
    error: null,
    notice: null,
    serverOnline: true,
    serviceHost: "api.example.test:8443",
    twoFactorRequired: false,
    signupEligibility: { allowed: true, countryCode: "" },
    pendingCredentialHash: null,
    localDeviceResetEmail: null,
    biometricProfiles: [],
    onAuthenticate: vi.fn(),
    onQrLogin: vi.fn(),
    onCancelQrLogin: vi.fn(),
    onBiometricUnlock: vi.fn(),
    onRecover: vi.fn(),
    onStartAssistedRecovery: vi.fn(),
    onForgetLocalDevice: vi.fn(),
    onForgotPassword: vi.fn(),
    ...overrides,
  };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("AuthScreen", () => {
  it("switching between sign-in and registration keeps the typed e-mail and password", () => {
    const onAuthenticate = vi.fn();
    render(<AuthScreen {...props({ onAuthenticate })} />);
    type("Email", "ada@example.test");
    type("Password", "a long password");
    fireEvent.click(button("New here? Create an account"));
    type("Username", "ada");
    fireEvent.click(button(/Create account/));
    expect(onAuthenticate).toHaveBeenCalledWith("register", { email: "ada@example.test", password: "a long password", username: "ada", totpCode: "" });
    fireEvent.click(button("Already have an account? Sign in"));
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ada@example.test");
    expect(screen.queryByLabelText("Username")).toBeNull();
  });

  it.each([
    ["DE", "New account registration is unavailable in DE. Existing accounts can still sign in."],
    ["", "New account registration is unavailable in your territory. Existing accounts can still sign in."],
  ])("registration refused in %j says so and keeps the button disabled", (countryCode, text) => {
    render(<AuthScreen {...props({ signupEligibility: { allowed: false, countryCode } })} />);
    expect(button(/Open Moxary/).disabled).toBe(false);
    fireEvent.click(button("New here? Create an account"));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(button(/Create account/).disabled).toBe(true);
  });

  it("offline, the screen names the service host and no flow can start", () => {
    render(<AuthScreen {...props({ serverOnline: false, biometricProfiles: [{ email: "ada@example.test", label: "x", createdAt: "" }] })} />);
    expect(screen.getByText(/Connecting to api\.example\.test:8443/)).toBeTruthy();
    expect(button(/Open Moxary/).disabled).toBe(true);
    expect(button("Unlock ada@example.test with biometrics").disabled).toBe(true);
    expect(button("Sign in with a QR code").disabled).toBe(true);
  });

  it("the authenticator code keeps digits only, at most six", () => {
    render(<AuthScreen {...props({ twoFactorRequired: true })} />);
    type("Authenticator code", "12a3 45-678");
    expect((screen.getByLabelText("Authenticator code") as HTMLInputElement).value).toBe("123456");
  });

  it("the forget panel shows for the same e-mail in any case and asks before forgetting", () => {
    const onForgetLocalDevice = vi.fn();
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<AuthScreen {...props({ localDeviceResetEmail: "ada@example.test", onForgetLocalDevice })} />);
    type("Email", "someone@example.test");
    expect(screen.queryByRole("button", { name: "Forget local device keys" })).toBeNull();
    type("Email", "  ADA@Example.test ");
    fireEvent.click(button("Forget local device keys"));
    expect(onForgetLocalDevice).not.toHaveBeenCalled();
    fireEvent.click(button("Forget local device keys"));
    expect(confirm).toHaveBeenLastCalledWith("Forget the local encrypted keys for ada@example.test? This cannot be undone.");
    expect(onForgetLocalDevice).toHaveBeenCalledWith("ada@example.test");
  });

  it("the QR panel pairs only with a link and two matching passphrases of 12 or more", () => {
    const onQrLogin = vi.fn();
    render(<AuthScreen {...props({ onQrLogin })} />);
    fireEvent.click(button("Sign in with a QR code"));
    expect(screen.getByText("Camera QR scanning is unavailable here. Paste the QR contents below instead.")).toBeTruthy();
    type("QR contents", "moxary://qr-login?version=1");
    type("New device passphrase", "twelve chars");
    type("Confirm device passphrase", "twelve charz");
    expect(screen.getByText("The device passphrases do not match.")).toBeTruthy();
    expect(button("Pair this device").disabled).toBe(true);
    type("Confirm device passphrase", "twelve chars");
    fireEvent.click(button("Pair this device"));
    expect(onQrLogin).toHaveBeenCalledWith("moxary://qr-login?version=1", "twelve chars");
  });

  it.each([
    ["", false],
    ["x".repeat(15), true],
    ["x".repeat(16), false],
  ])("a recovery password of %j keeps the restore button disabled: %s", async (password, disabled) => {
    render(<AuthScreen {...props()} />);
    type("Email", "ada@example.test");
    type("Password", "a long password");
    fireEvent.click(button("Use a recovery bundle"));
    const file = new File(['{"version":3}'], "bundle.json", { type: "application/json" });
    fireEvent.change(screen.getByLabelText("Recovery bundle file"), { target: { files: [file] } });
    type("Recovery password", password);
    await vi.waitFor(() => expect(button("Restore keys and sign in").disabled).toBe(disabled));
  });
});
