// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { CreateRoomForm } from "./CreateRoomForm";
import { PolicyChoiceField } from "./PolicyChoiceField";
import { ROOM_NAME_PATTERN } from "./roomForm";
import { ROOM_NAME_REFUSAL } from "../rules/fieldRules";

afterEach(cleanup);

const groups = [
  { id: "g1", name: "Crew", position: 0, memberCount: 1 },
  { id: "g2", name: "Guests", position: 1, memberCount: 0 },
];

it("leaves empty optional fields out, then empties the texts but keeps visibility and role", async () => {
  const onCreate = vi.fn(async () => undefined);
  render(<CreateRoomForm busy={false} userTypes={groups} onCreate={onCreate} />);
  fireEvent.change(screen.getByLabelText("Room name"), { target: { value: "news_2" } });
  fireEvent.change(screen.getByLabelText("Category"), { target: { value: "Ops" } });
  fireEvent.click(screen.getByLabelText("Guests"));
  fireEvent.change(screen.getByLabelText("Visibility"), { target: { value: "hidden" } });
  fireEvent.change(screen.getByLabelText("Minimum role"), { target: { value: "moderator" } });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create room" })));
  expect(onCreate).toHaveBeenCalledWith({
    name: "news_2",
    category: "Ops",
    allowedUserTypeIds: ["g2"],
    visibility: "hidden",
    minimumRole: "moderator",
  });
  expect(screen.getByLabelText("Room name")).toHaveProperty("value", "");
  expect(screen.getByLabelText("Guests")).toHaveProperty("checked", false);
  expect(screen.getByLabelText("Visibility")).toHaveProperty("value", "hidden");
  expect(screen.getByLabelText("Minimum role")).toHaveProperty("value", "moderator");
});

it.each([
  ["news_2", true],
  ["off-topic", true],
  ["two words", false],
  ["café", false],
])("room name %j is accepted: %s", async (name, valid) => {
  const onCreate = vi.fn(async () => undefined);
  render(<CreateRoomForm busy={false} userTypes={[]} onCreate={onCreate} />);
  fireEvent.change(screen.getByLabelText("Room name"), { target: { value: name } });
  await act(async () => fireEvent.submit(screen.getByRole("button", { name: "Create room" }).closest("form")!));
  expect(onCreate).toHaveBeenCalledTimes(valid ? 1 : 0);
  expect(screen.queryByRole("alert")?.textContent ?? null).toBe(valid ? null : ROOM_NAME_REFUSAL);
  expect(screen.getByText("Create user groups to lock this room behind member access levels.")).toBeTruthy();
});

it("gives the browser a pattern it can compile with the v flag, as Chromium does", () => {
  render(<CreateRoomForm busy={false} userTypes={[]} onCreate={vi.fn()} />);
  const pattern = screen.getByLabelText("Room name").getAttribute("pattern")!;
  expect(() => new RegExp(`^(?:${pattern})$`, "v")).not.toThrow();
  expect(ROOM_NAME_PATTERN).toBe(pattern);
});

it("shows policy choices with spaces and hands on the raw value", () => {
  const onChange = vi.fn();
  render(<PolicyChoiceField label="Device admission" value="automatic" choices={["automatic", "member_approval"]} disabled={false} onChange={onChange} />);
  expect(screen.getByRole("option", { name: "member approval" })).toBeTruthy();
  fireEvent.change(screen.getByLabelText("Device admission"), { target: { value: "member_approval" } });
  expect(onChange).toHaveBeenCalledWith("member_approval");
});
