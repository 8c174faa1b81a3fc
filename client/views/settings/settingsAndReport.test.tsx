// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { DisclosurePreview, NotificationState } from "../../engine/apiTypes";
import { SafetyReportForm } from "../report/SafetyReportForm";
import { descriptionReady, latestEvidence } from "../report/reportRules";
import { Modal } from "../../ui/Modal";
import { NotificationSettings } from "./NotificationSettings";

afterEach(cleanup);

const loaded: NotificationState = {
  unread: [{ resourceKind: "room", resourceId: "r1", denId: "d1", count: 0 }],
  roomLevel: "mentions",
  directLevel: "none",
  denOverrides: [{ scopeId: "d1", level: "none" }],
  roomOverrides: [],
};

function settings(state: NotificationState | null, onUpdate = vi.fn(async () => undefined)) {
  return render(
    <NotificationSettings
      state={state}
      den={{ id: "d1", name: "Hearth" }}
      room={{ id: "r1", name: "general" }}
      systemEnabled={false}
      onToggleSystem={vi.fn()}
      onUpdate={onUpdate}
      onMarkAllRead={vi.fn()}
    />,
  );
}

it("before the state loads every select is disabled and shows all or inherit", () => {
  settings(null);
  const selects = screen.getAllByRole("combobox") as HTMLSelectElement[];
  expect(selects.map((select) => [select.value, select.disabled])).toEqual([
    ["all", true],
    ["all", true],
    ["inherit", true],
    ["inherit", true],
  ]);
  expect((screen.getByRole("button", { name: "Mark all as read" }) as HTMLButtonElement).disabled).toBe(true);
});

it("shows the stored levels, sends a change with its scope, and shows a failure's message", async () => {
  const onUpdate = vi.fn(async () => {
    throw new Error("Service unavailable");
  });
  settings(loaded, onUpdate);
  expect((screen.getByLabelText("Default Den activity") as HTMLSelectElement).value).toBe("mentions");
  expect((screen.getByLabelText("Private messages") as HTMLSelectElement).value).toBe("none");
  expect((screen.getByLabelText("Hearth") as HTMLSelectElement).value).toBe("none");
  expect(screen.getByRole("option", { name: "Use Den/default setting" })).toBeTruthy();
  await act(async () => {
    fireEvent.change(screen.getByLabelText("#general"), { target: { value: "all" } });
  });
  expect(onUpdate).toHaveBeenCalledWith("room", "all", "r1");
  expect(screen.getByRole("alert").textContent).toBe("Service unavailable");
  expect((screen.getByLabelText("#general") as HTMLSelectElement).value).toBe("inherit");
});

it.each([
  ["nine characters and spaces", "123456789    ", false],
  ["ten characters", "1234567890", true],
  ["2,001 characters", "x".repeat(2001), false],
])("a description of %s can be previewed: %s", (_name, text, want) => {
  expect(descriptionReady(text)).toBe(want);
});

it("the newest message, poll or event is the evidence; reactions and failures are skipped", () => {
  const at = "2026-01-01T00:00:00Z";
  const list = [
    { id: "1", senderAccountId: "a", createdAt: at, plaintext: "hi", kind: "message" as const },
    { id: "2", senderAccountId: "a", createdAt: at, plaintext: "", kind: "reaction" as const },
    { id: "3", senderAccountId: "a", createdAt: at, plaintext: "x", kind: "message" as const, failedToDecrypt: true },
  ];
  expect(latestEvidence(list)?.id).toBe("1");
  expect(latestEvidence(list.slice(1))).toBeUndefined();
});

const preview: DisclosurePreview = {
  previewHash: "h1",
  manifestVersion: "manifest-7",
  purposes: ["Investigate the report"],
  concreteFields: [{ id: "reporterDescription", classification: "user_content", purpose: "context" }],
  legalHoldNotice: "Kept for 90 days.",
};

it("preview, authorize, submit; an edit after the preview drops it and the authorisation", async () => {
  const onPreview = vi.fn(async () => preview);
  const onSubmit = vi.fn();
  const evidence = { id: "m9", senderAccountId: "p", createdAt: "2026-01-01T00:00:00Z", plaintext: "threat", kind: "message" as const };
  render(<SafetyReportForm busy={false} error={null} latestMessage={evidence} onPreview={onPreview} onSubmit={onSubmit} />);
  const button = () => screen.getByRole("button", { name: /disclosure|submit/i }) as HTMLButtonElement;
  fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "short" } });
  expect(button().disabled).toBe(true);
  fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "They kept sending threats." } });
  fireEvent.change(screen.getByLabelText("Category"), { target: { value: "threats" } });
  await act(async () => fireEvent.click(button()));
  expect(onPreview).toHaveBeenCalledWith("threats", "They kept sending threats.", undefined);
  expect(screen.getByRole("region", { name: "Disclosure preview" })).toBeTruthy();
  expect(button().textContent).toBe("Authorize and submit report");
  expect(button().disabled).toBe(true);

  fireEvent.click(screen.getByLabelText("Include the latest decrypted message as evidence"));
  expect(screen.queryByRole("region", { name: "Disclosure preview" })).toBeNull();
  expect(button().textContent).toBe("Review exact disclosure");
  await act(async () => fireEvent.click(button()));
  expect(onPreview).toHaveBeenLastCalledWith("threats", "They kept sending threats.", evidence);
  fireEvent.click(screen.getByLabelText(/I understand and authorize this exact disclosure/));
  fireEvent.click(button());
  expect(onSubmit).toHaveBeenCalledWith("h1");
});

it("a failed preview shows its message", async () => {
  render(
    <SafetyReportForm
      busy={false}
      error={null}
      onPreview={vi.fn(async () => {
        throw new Error("Preview refused");
      })}
      onSubmit={vi.fn()}
    />,
  );
  fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "Something bad happened here" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Review exact disclosure" })));
  expect(screen.getByRole("alert").textContent).toBe("Preview refused");
});

it("the keyboard is never dropped: the preview takes focus from the button it disables, and so does submitting; Escape still closes", async () => {
  const onClose = vi.fn();
  const onSubmit = vi.fn();
  const form = (busy: boolean) => (
    <Modal title="Report grace" tone="dark" onClose={onClose}>
      <SafetyReportForm busy={busy} error={null} onPreview={vi.fn(async () => preview)} onSubmit={onSubmit} />
    </Modal>
  );
  const { rerender } = render(form(false));
  fireEvent.change(screen.getByLabelText("What happened?"), { target: { value: "They kept sending threats." } });
  const review = screen.getByRole("button", { name: "Review exact disclosure" });
  review.focus();
  await act(async () => fireEvent.click(review));
  const region = screen.getByRole("region", { name: "Disclosure preview" });
  expect((review as HTMLButtonElement).disabled).toBe(true);
  expect(document.activeElement).toBe(region);

  fireEvent.click(screen.getByLabelText(/I understand and authorize this exact disclosure/));
  const submit = screen.getByRole("button", { name: "Authorize and submit report" });
  submit.focus();
  fireEvent.click(submit);
  expect(onSubmit).toHaveBeenCalledWith("h1");
  rerender(form(true));
  expect((screen.getByRole("button", { name: "Submitting…" }) as HTMLButtonElement).disabled).toBe(true);
  expect(document.activeElement).toBe(region);
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  expect(onClose).toHaveBeenCalledTimes(1);
});
