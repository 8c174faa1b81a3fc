// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RecoveryChallenge } from "../../engine/apiTypes";
import { AssistedRecoveryPage } from "./AssistedRecoveryPage";
import { PasswordResetPage } from "./PasswordResetPage";
import { VerifyEmailPage } from "./VerifyEmailPage";

afterEach(cleanup);

const token = (length: number) => "t".repeat(length);
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("VerifyEmailPage", () => {
  const props = {
    email: "ada@example.test",
    initialToken: "",
    development: false,
    deliveryFailed: false,
    busy: false,
    error: null,
    notice: null,
    onVerify: vi.fn(),
    onBack: vi.fn(),
  };

  it.each([
    [`  ${token(32)}\n`, token(32), false],
    [token(31), token(31), true],
    [` ${token(31)} `, token(31), true],
  ])("a token typed as %j reads %j; the button disabled: %s", (typed, shown, disabled) => {
    render(<VerifyEmailPage {...props} />);
    type("Verification token", typed);
    expect((screen.getByLabelText("Verification token") as HTMLInputElement).value).toBe(shown);
    expect(button("Verify and enter Moxary").disabled).toBe(disabled);
  });

  it("trims a token that came with the address, on load and when it changes", () => {
    const onVerify = vi.fn();
    const { rerender } = render(<VerifyEmailPage {...props} initialToken={` ${token(31)} `} onVerify={onVerify} />);
    expect((screen.getByLabelText("Verification token") as HTMLInputElement).value).toBe(token(31));
    expect(button("Verify and enter Moxary").disabled).toBe(true);
    rerender(<VerifyEmailPage {...props} initialToken={`\u00a0${token(32)}\n`} onVerify={onVerify} />);
    expect((screen.getByLabelText("Verification token") as HTMLInputElement).value).toBe(token(32));
    fireEvent.click(button("Verify and enter Moxary"));
    expect(onVerify).toHaveBeenCalledWith(token(32));
  });

  it("submits the trimmed token, and offers resend only with a pending verification", () => {
    const onVerify = vi.fn();
    const { rerender } = render(<VerifyEmailPage {...props} email={null} onVerify={onVerify} />);
    expect(screen.queryByRole("button", { name: "Send a new link" })).toBeNull();
    expect(screen.getByText("Confirm this verification link to finish opening your Moxary account.")).toBeTruthy();
    type("Verification token", ` ${token(40)} `);
    fireEvent.click(button("Verify and enter Moxary"));
    expect(onVerify).toHaveBeenCalledWith(token(40));
    rerender(<VerifyEmailPage {...props} onVerify={onVerify} onResend={vi.fn()} />);
    expect(button("Send a new link")).toBeTruthy();
  });

  it("hides the notice while an error shows, and shows it again when the error clears", () => {
    const { rerender } = render(<VerifyEmailPage {...props} error="Bad link" notice="A fresh verification email was sent." />);
    expect(screen.getByRole("alert").textContent).toBe("Bad link");
    expect(screen.queryByText("A fresh verification email was sent.")).toBeNull();
    rerender(<VerifyEmailPage {...props} notice="A fresh verification email was sent." />);
    expect(screen.getByRole("status").textContent).toBe("A fresh verification email was sent.");
  });

  it("follows a new initial token", () => {
    const { rerender } = render(<VerifyEmailPage {...props} initialToken={token(32)} />);
    rerender(<VerifyEmailPage {...props} initialToken={token(33)} />);
    expect((screen.getByLabelText("Verification token") as HTMLInputElement).value).toBe(token(33));
  });
});

describe("PasswordResetPage", () => {
  const props = {
    initialEmail: "ada@example.test",
    initialToken: "",
    development: false,
    busy: false,
    error: null,
    notice: null,
    onRequest: vi.fn(),
    onComplete: vi.fn(),
    onBack: vi.fn(),
  };

  it("a 31-character token keeps the request mode; 32 switch to the reset mode", () => {
    const onRequest = vi.fn();
    const { rerender } = render(<PasswordResetPage {...props} initialToken={token(31)} onRequest={onRequest} />);
    expect(screen.getByRole("heading").textContent).toBe("Reset your password");
    expect(screen.queryByLabelText("Reset token")).toBeNull();
    fireEvent.click(button("Send reset link"));
    expect(onRequest).toHaveBeenCalledWith("ada@example.test");
    rerender(<PasswordResetPage {...props} initialToken={token(32)} />);
    expect(screen.getByRole("heading").textContent).toBe("Choose a new password");
    expect(screen.getByText("Used only to remove this device’s old local vault after reset.")).toBeTruthy();
  });

  it("an empty confirmation shows no mismatch but keeps the button disabled; a different one says so", () => {
    const onComplete = vi.fn();
    render(<PasswordResetPage {...props} initialToken={token(32)} onComplete={onComplete} />);
    type("New password", "a new password!");
    expect(screen.queryByText("The passwords do not match.")).toBeNull();
    expect(button("Reset password and revoke sessions").disabled).toBe(true);
    type("Confirm new password", "another password");
    expect(screen.getByText("The passwords do not match.")).toBeTruthy();
    type("Confirm new password", "a new password!");
    type("Reset token", `  ${token(34)} `);
    fireEvent.click(button("Reset password and revoke sessions"));
    expect(onComplete).toHaveBeenCalledWith(token(34), "ada@example.test", "a new password!");
  });
});

describe("AssistedRecoveryPage", () => {
  const ready: RecoveryChallenge = {
    state: "ready",
    readyAt: "2026-01-01T00:00:00.000Z",
    accountId: "a",
    deviceId: "d",
    previousGeneration: 1,
    encryptionPublicKey: "e",
    signingPublicKey: "s",
  };
  const props = { token: "t1", challenge: null, busy: false, error: null, onRefresh: vi.fn(), onComplete: vi.fn(), onBack: vi.fn() };

  it("checks the status once per distinct token however often it is drawn, and again on demand", () => {
    const onRefresh = vi.fn();
    const { rerender } = render(<AssistedRecoveryPage {...props} onRefresh={onRefresh} />);
    expect(screen.getByText("Checking the emailed recovery link…")).toBeTruthy();
    rerender(<AssistedRecoveryPage {...props} onRefresh={onRefresh} busy />);
    rerender(<AssistedRecoveryPage {...props} onRefresh={onRefresh} />);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    rerender(<AssistedRecoveryPage {...props} token="t2" onRefresh={onRefresh} />);
    expect(onRefresh).toHaveBeenLastCalledWith("t2");
    fireEvent.click(button("Check recovery status"));
    expect(onRefresh).toHaveBeenCalledTimes(3);
  });

  it("cooling off names the time; ready asks for the e-mail and password", () => {
    const onComplete = vi.fn();
    const { rerender } = render(<AssistedRecoveryPage {...props} challenge={{ ...ready, state: "cooling_off" }} />);
    expect(screen.getByRole("heading").textContent).toBe("Recovery cooling off");
    expect(screen.getByText(/^This request becomes available .+\.$/)).toBeTruthy();
    rerender(<AssistedRecoveryPage {...props} challenge={ready} onComplete={onComplete} />);
    expect(screen.getByRole("heading").textContent).toBe("Recover this account");
    type("Email", "ada@example.test");
    type("Password", "short");
    expect(button("Rotate identity and recover account").disabled).toBe(true);
    type("Password", "long enough password");
    fireEvent.click(button("Rotate identity and recover account"));
    expect(onComplete).toHaveBeenCalledWith("t1", "ada@example.test", "long enough password");
  });
});
