// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { PendingKeyApproval } from "../../engine/trustedDevices";
import { DeviceLockScreen } from "../lock/DeviceLockScreen";
import { DeviceLockSetup } from "../lock/DeviceLockSetup";
import { InviteCard } from "./InviteCard";
import { CHANGED_KEY_CONFIRMATION, KeyApprovalReview } from "./KeyApprovalReview";
import { PinList } from "./PinList";

afterEach(cleanup);

it("invite card: link without scheme, terms, and copy hands over the full link", () => {
  const onCopy = vi.fn();
  render(
    <InviteCard
      invite={{ code: "k3y", maxUses: 25, expiresAt: new Date(Date.now() + 71 * 3_600_000).toISOString() }}
      webBaseUrl="https://chat.example/"
      onClose={vi.fn()}
      onCopy={onCopy}
    />,
  );
  expect(document.querySelector(".invite-link")?.textContent).toBe("chat.example/join/k3y");
  expect(document.querySelector(".invite-link .invite-link-code")?.textContent).toBe("k3y");
  expect(screen.getByText("Expires in 3 days · 25 uses · Member role")).toBeTruthy();
  const qr = document.querySelector("svg")!;
  expect(qr.getAttribute("width")).toBe("92");
  fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
  expect(onCopy).toHaveBeenCalledWith("https://chat.example/join/k3y");
});

const approval = (status: "changed" | "unseen"): PendingKeyApproval =>
  ({ scope: "room", resourceId: "r1", deviceId: `d-${status}`, displayName: `Laptop ${status}`, status, fingerprint: "ab:cd" }) as PendingKeyApproval;

it.each([
  [true, 1],
  [false, 0],
])("approving a changed device asks first (confirmed %s)", (confirmed, approvals) => {
  const onApprove = vi.fn();
  const confirm = vi.fn(() => confirmed);
  render(<KeyApprovalReview approvals={[approval("changed")]} busy={false} onApprove={onApprove} confirm={confirm} />);
  expect(screen.getByText("Previously seen device ID now presents different keys")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Approve device" }));
  expect(confirm).toHaveBeenCalledWith(CHANGED_KEY_CONFIRMATION);
  expect(onApprove).toHaveBeenCalledTimes(approvals);
});

it("a new device is approved without a question; no entries says so", () => {
  const onApprove = vi.fn();
  const confirm = vi.fn(() => false);
  const { rerender } = render(<KeyApprovalReview approvals={[approval("unseen")]} busy={false} onApprove={onApprove} confirm={confirm} />);
  fireEvent.click(screen.getByRole("button", { name: "Approve device" }));
  expect(confirm).not.toHaveBeenCalled();
  expect(onApprove).toHaveBeenCalledTimes(1);
  rerender(<KeyApprovalReview approvals={[]} busy={false} onApprove={onApprove} confirm={confirm} />);
  expect(screen.getByText("No device keys are waiting in this conversation.")).toBeTruthy();
});

it("pins list the first non-empty of text, poll question and event title, else Encrypted item", () => {
  const at = "2026-01-01T00:00:00Z";
  render(
    <PinList
      pins={[
        { id: "1", senderAccountId: "a", senderDisplayName: "Ada", createdAt: at, plaintext: "", poll: { question: "Lunch?", options: [] } },
        { id: "2", senderAccountId: "a", senderDisplayName: "Ada", createdAt: at, plaintext: "", attachment: { name: "a", mime: "x", size: 1, dataUrl: "data:," } },
      ]}
      onChoose={vi.fn()}
    />,
  );
  expect(screen.getByText("Lunch?")).toBeTruthy();
  expect(screen.getByText("Encrypted item")).toBeTruthy();
});

it("screen-lock offer: a reason blocks Enable and shows as an error; busy reads Checking…", () => {
  const { rerender } = render(<DeviceLockSetup method="Windows Hello" reason="No sensor" busy={false} error={null} onEnable={vi.fn()} onNotNow={vi.fn()} onDismiss={vi.fn()} />);
  expect(screen.getByRole("heading", { name: "Use Windows Hello to lock Moxary" })).toBeTruthy();
  expect(screen.getByRole("alert").textContent).toBe("No sensor");
  expect((screen.getByRole("button", { name: "Enable Windows Hello" }) as HTMLButtonElement).disabled).toBe(true);
  rerender(<DeviceLockSetup method="Windows Hello" reason={null} busy error={null} onEnable={vi.fn()} onNotNow={vi.fn()} onDismiss={vi.fn()} />);
  expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByRole("button", { name: "Don’t ask again" }) as HTMLButtonElement).disabled).toBe(true);
});

it("lock screen: a modal dialog with the unlock button focused", () => {
  const onUnlock = vi.fn();
  render(<DeviceLockScreen method="device authentication" busy={false} onUnlock={onUnlock} />);
  expect(screen.getByRole("dialog", { name: "Moxary is locked" })).toBeTruthy();
  const button = screen.getByRole("button", { name: "Unlock with device authentication" });
  expect(document.activeElement).toBe(button);
  fireEvent.click(button);
  expect(onUnlock).toHaveBeenCalled();
});
