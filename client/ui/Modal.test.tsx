// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { Modal } from "./Modal";

afterEach(cleanup);

function Opener({ onClose }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <p>Behind</p>
      {open && (
        <Modal
          title="Join a Den"
          eyebrow="Invitation required"
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
        >
          <label>
            Invite code
            <input />
          </label>
          <button type="button">Join</button>
        </Modal>
      )}
    </>
  );
}

it("is a modal dialog named by its title, focus moves in, stays in, and returns to the opener", () => {
  render(<Opener />);
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  const dialog = screen.getByRole("dialog", { name: "Join a Den" });
  expect(dialog.getAttribute("aria-modal")).toBe("true");
  expect(screen.getByText("Invitation required")).toBeTruthy();
  const field = screen.getByLabelText("Invite code");
  expect(document.activeElement).toBe(field);
  // The rest of the window is inert while the dialog shows.
  expect(opener.hasAttribute("inert")).toBe(true);

  const join = screen.getByRole("button", { name: "Join" });
  join.focus();
  fireEvent.keyDown(join, { key: "Tab" });
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
  fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
  expect(document.activeElement).toBe(join);

  fireEvent.keyDown(join, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(opener.hasAttribute("inert")).toBe(false);
  expect(document.activeElement).toBe(opener);
});

it("closes on a press that starts on the backdrop, not on one inside the card", () => {
  const onClose = vi.fn();
  render(<Opener onClose={onClose} />);
  fireEvent.click(screen.getByRole("button", { name: "Open" }));
  const dialog = screen.getByRole("dialog");
  fireEvent.mouseDown(dialog);
  fireEvent.mouseDown(screen.getByLabelText("Invite code"));
  expect(onClose).not.toHaveBeenCalled();
  fireEvent.mouseDown(dialog.parentElement!);
  expect(onClose).toHaveBeenCalledTimes(1);
});

it.each([
  ["light", "modal-card--light"],
  ["dark", "modal-card--dark"],
  ["admin", "modal-card--admin"],
] as const)("tone %s styles the card", (tone, className) => {
  render(
    <Modal title="T" tone={tone} onClose={() => undefined}>
      <p>x</p>
    </Modal>,
  );
  expect(screen.getByRole("dialog").classList.contains(className)).toBe(true);
});
