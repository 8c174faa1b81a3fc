// @vitest-environment jsdom
// A panel that cannot be drawn fails in its own place: the navigation, the conversation,
// the member list and the other administration sections stay and keep working.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi, type MockInstance } from "vitest";
import type { Den, DenMember, DenRole, Room } from "../../engine/apiTypes";
import { DenAdministrationPanel } from "../../admin/panel/DenAdministrationPanel";
import { panelProps } from "../../admin/testing/panelProps";
import { AppShell } from "../../app/AppShell";
import { fakeClient, member, message, room, signedInState } from "../testing/fakeClient";
import { ROOT_FAILURE_OPTIONS } from "../../ui/renderFailure";

const api = vi.hoisted(() => ({
  activeSecurityPolicy: vi.fn(async () => ({ policyHash: "h", policy: { payload: { controls: {}, overrideMode: "rooms_may_only_strengthen" } } })),
  securityApprovals: vi.fn(async () => []),
  denAdmissionRequests: vi.fn(async () => []),
  denDiscoverySettings: vi.fn(async () => ({ discoverable: false, joinPolicy: "invite" })),
  invites: vi.fn(async () => []),
  bans: vi.fn(async () => []),
  audit: vi.fn(async () => []),
  bots: vi.fn(async () => []),
  listDenUserTypes: vi.fn(async () => []),
  memberTimeouts: vi.fn(async () => []),
}));
vi.mock("../../engine/apiClient", () => ({ apiClient: api }));

let consoleError: MockInstance<typeof console.error>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

/** A value the service sent where a text belongs; drawing it as text throws. */
const NOT_TEXT = { evil: true } as unknown as string;

function drawShell(patch: Parameters<typeof signedInState>[0]) {
  const { Provider } = fakeClient(signedInState(patch));
  render(
    <Provider>
      <AppShell />
    </Provider>,
    { onCaughtError: ROOT_FAILURE_OPTIONS.onCaughtError },
  );
}

it("a member list that cannot be drawn shows its failure line; the conversation and navigation stay", () => {
  drawShell({
    members: [member("acct-me", "Ada", "owner"), { ...member("acct-grace", "Grace"), presence: NOT_TEXT }],
    roomMessages: [message("m1", "acct-me", "Still here", 0)],
  });
  const members = screen.getByRole("complementary", { name: "Members" });
  expect(within(members).getByText("The member list cannot be displayed.")).toBeTruthy();
  expect(screen.getByText("Still here")).toBeTruthy();
  expect(screen.getByRole("navigation", { name: "Dens" })).toBeTruthy();
  expect(consoleError.mock.calls).toEqual([["Moxary: the member list could not be drawn (TypeError)."]]);
});

it("a room whose details cannot be drawn fails in the header and the timeline; the rest of the window stays", () => {
  drawShell({ rooms: [room("r1", "general", { motd: NOT_TEXT })], roomMessages: [] });
  const main = screen.getByRole("main", { name: "Conversation" });
  expect(within(main).getByText("This conversation's details cannot be displayed.")).toBeTruthy();
  expect(within(main).getByText("These messages cannot be displayed.")).toBeTruthy();
  expect(screen.getByRole("complementary", { name: "Members" })).toBeTruthy();
  expect(screen.getByRole("button", { name: "Account settings" })).toBeTruthy();
});

it("an administration section that cannot be drawn fails alone; the other sections open", async () => {
  // The overview draws the Den's initials from its name.
  const role: DenRole = "owner";
  const props = panelProps({
    den: { id: "den1", name: NOT_TEXT, description: "", iconDataUrl: null, role } as Den,
    rooms: [{ id: "general", name: "general", topic: "", motd: "", category: "", kind: "text", visibility: "open", minimumRole: "member", keyVersion: 1, allowedUserTypeIds: [] } as unknown as Room],
    members: [{ accountId: "me", displayName: "Ada", username: "ada", discriminator: "0001", role, isBot: false, userTypeIds: [] } as unknown as DenMember],
    currentAccountId: "me",
  });
  render(<DenAdministrationPanel {...props} />, { onCaughtError: ROOT_FAILURE_OPTIONS.onCaughtError });
  await act(async () => undefined);
  const overview = document.querySelector('[data-section="overview"]')!;
  expect(within(overview as HTMLElement).getByText("This section cannot be displayed.")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "rooms" }));
  await act(async () => undefined);
  const rooms = document.querySelector('[data-section="rooms"]') as HTMLElement;
  expect(rooms.hidden).toBe(false);
  expect(within(rooms).queryByText("This section cannot be displayed.")).toBeNull();
  expect(within(rooms).getAllByText(/general/).length).toBeGreaterThan(0);
  expect(consoleError.mock.calls).toEqual([["Moxary: the overview section could not be drawn (TypeError)."]]);
});
