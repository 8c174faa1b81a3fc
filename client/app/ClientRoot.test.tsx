// @vitest-environment jsdom
// A failure nothing narrower holds ends at the root: a page with a reload, the vault locked,
// never a blank window.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ROOT_FAILURE_OPTIONS } from "../ui/renderFailure";

const vault = vi.hoisted(() => ({ close: vi.fn(async () => undefined) }));
const gate = vi.hoisted(() => ({ fail: false }));

vi.mock("../security/secureVault", () => ({ closeSecureVault: vault.close }));
vi.mock("./CompatibilityGate", () => ({
  CompatibilityGate: () => {
    if (gate.fail) throw new TypeError("Cannot read properties of undefined (reading 'secret text')");
    return <p>The client</p>;
  },
}));

const { ClientRoot } = await import("./ClientRoot");

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  gate.fail = false;
  vault.close.mockClear();
});

it("draws the client while nothing fails", () => {
  render(<ClientRoot reload={vi.fn()} />);
  expect(screen.getByText("The client")).toBeTruthy();
  expect(vault.close).not.toHaveBeenCalled();
});

it("a failure at the root shows the reload page and locks the vault, reporting once without the error's text", () => {
  const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
  gate.fail = true;
  const reload = vi.fn();
  render(<ClientRoot reload={reload} />, { onCaughtError: ROOT_FAILURE_OPTIONS.onCaughtError });
  expect(screen.getByRole("heading", { name: "Moxary could not show this window" })).toBeTruthy();
  expect(vault.close).toHaveBeenCalledTimes(1);
  expect(consoleError.mock.calls).toEqual([["Moxary: the window could not be drawn (TypeError)."]]);
  fireEvent.click(screen.getByRole("button", { name: "Reload Moxary" }));
  expect(reload).toHaveBeenCalledTimes(1);
});
