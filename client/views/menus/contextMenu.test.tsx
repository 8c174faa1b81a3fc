// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Den, DenMember, DenRole, Room } from "../../engine/apiTypes";
import { ContextMenu } from "./ContextMenu";
import { menuEntries, menuPosition, type ContextMenuActions } from "./contextMenuEntries";

afterEach(cleanup);

const den = (role: DenRole): Den => ({ id: "d1", name: "Hearth", description: "", iconDataUrl: null, role, displayName: "Me", memberCount: 3, joinPolicy: "invite" });
const room = (canAccess: boolean): Room =>
  ({ id: "r1", denId: "d1", name: "general", topic: "", motd: "", category: "", canAccess }) as Room;
const member = (accountId: string, role: DenRole, isBot = false): DenMember => ({
  accountId,
  displayName: accountId,
  username: accountId,
  discriminator: "0001",
  role,
  isBot,
  userTypeIds: [],
  identityGeneration: 1,
  presence: "online",
});

function actions(): ContextMenuActions {
  return {
    onOpenDen: vi.fn(),
    onInvite: vi.fn(),
    onOpenRoom: vi.fn(),
    onOpenPins: vi.fn(),
    onOpenRoomTools: vi.fn(),
    onOpenAdministration: vi.fn(),
    onMessageMember: vi.fn(),
    onKickMember: vi.fn(),
    onBanMember: vi.fn(),
  };
}

describe("menu position", () => {
  it.each([
    ["inside", 100, 100, 1280, 800, { left: 100, top: 100 }],
    ["lower right corner", 1280, 800, 1280, 800, { left: 1012, top: 480 }],
    ["left and top edges", -20, 2, 1280, 800, { left: 8, top: 8 }],
    ["window smaller than the menu", 150, 150, 200, 200, { left: 8, top: 8 }],
  ])("%s", (_name, x, y, width, height, want) => {
    expect(menuPosition(x, y, width, height)).toEqual(want);
  });
});

describe("entries", () => {
  const rights = (role: DenRole, me = "me") => ({
    viewerRole: role,
    canAdminister: role === "owner" || role === "administrator",
    currentAccountId: me,
  });
  const labels = (list: { label: string }[]) => list.map((entry) => entry.label);

  it.each([
    ["member", ["Open Den"]],
    ["moderator", ["Open Den", "Create invite", "Review invites", "Review members"]],
    ["administrator", ["Open Den", "Create invite", "Den settings", "Discovery & public access", "Manage members"]],
    ["owner", ["Open Den", "Create invite", "Den settings", "Discovery & public access", "Manage members"]],
  ] as const)("a Den where I am %s", (role, want) => {
    expect(labels(menuEntries({ kind: "den", den: den(role), x: 0, y: 0 }, rights(role), actions()))).toEqual(want);
  });

  it.each([
    ["member, accessible", "member", true, ["Open room", "Pinned messages", "Create poll or event"]],
    ["member, restricted", "member", false, ["Open room"]],
    ["owner, restricted", "owner", false, ["Open room", "Room administration"]],
  ] as const)("a room: %s", (_name, role, access, want) => {
    expect(labels(menuEntries({ kind: "room", room: room(access), x: 0, y: 0 }, rights(role), actions()))).toEqual(want);
  });

  it.each([
    ["moderator on a member", "moderator", member("ann", "member"), ["Start private message", "Kick from Den", "Ban from Den"]],
    ["moderator on the Keeper", "moderator", member("kate", "owner"), ["Start private message"]],
    ["moderator on an administrator", "moderator", member("ada", "administrator"), ["Start private message"]],
    ["moderator on another moderator", "moderator", member("mo", "moderator"), ["Start private message"]],
    ["administrator on another administrator", "administrator", member("ada", "administrator"), ["Start private message", "Manage member"]],
    ["administrator on a moderator", "administrator", member("mo", "moderator"), ["Start private message", "Manage member", "Kick from Den", "Ban from Den"]],
    ["owner on an administrator", "owner", member("ada", "administrator"), ["Start private message", "Manage member", "Kick from Den", "Ban from Den"]],
    ["owner on a bot", "owner", member("bot", "member", true), ["Manage member"]],
    ["owner on oneself", "owner", member("me", "owner"), ["Manage member"]],
    ["member on a member", "member", member("ann", "member"), ["Start private message"]],
  ] as const)("a member: %s", (_name, role, target, want) => {
    expect(labels(menuEntries({ kind: "member", member: target, x: 0, y: 0 }, rights(role), actions()))).toEqual(want);
  });
});

it("closes before running the chosen entry; arrow keys move; empty menus say so", () => {
  const calls: string[] = [];
  const acts = actions();
  acts.onOpenAdministration = vi.fn(() => calls.push("admin"));
  const onClose = vi.fn(() => calls.push("close"));
  const target = den("owner");
  render(<ContextMenu menu={{ kind: "den", den: target, x: 10, y: 10 }} viewerRole="owner" canAdminister currentAccountId="me" onClose={onClose} {...acts} />);
  const menu = screen.getByRole("menu", { name: "Hearth actions" });
  expect(document.activeElement?.textContent).toBe("Open Den");
  fireEvent.keyDown(menu, { key: "ArrowDown" });
  expect(document.activeElement?.textContent).toBe("Create invite");
  fireEvent.click(screen.getByRole("menuitem", { name: "Den settings" }));
  expect(calls).toEqual(["close", "admin"]);
  expect(acts.onOpenAdministration).toHaveBeenCalledWith("overview", target);
  cleanup();
  render(<ContextMenu menu={{ kind: "member", member: member("me", "member"), x: 0, y: 0 }} viewerRole="member" canAdminister={false} currentAccountId="me" onClose={onClose} {...actions()} />);
  expect(screen.getByText("No actions are available for this item.")).toBeTruthy();
});

it("lies in a landmark of its own, like all the window's content", () => {
  render(<ContextMenu menu={{ kind: "den", den: den("owner"), x: 10, y: 10 }} viewerRole="owner" canAdminister currentAccountId="me" onClose={vi.fn()} {...actions()} />);
  const region = screen.getByRole("region", { name: "Context menu" });
  expect(region.contains(screen.getByRole("menu", { name: "Hearth actions" }))).toBe(true);
});
