// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActivePolicy, Den, DenMember, DenRole, Room } from "../../engine/apiTypes";
import { ApiError } from "../../engine/api";
import { TIMEOUT_CHOICES } from "../rules/moderation";
import { REFUSAL_TEXTS } from "../rules/refusals";
import { DenAdministrationPanel } from "./DenAdministrationPanel";
import { sortedGroups, type DenAdministrationPanelProps } from "./panelFrame";
import { panelProps } from "../testing/panelProps";

const api = vi.hoisted(() => ({
  updateDen: vi.fn(),
  activeSecurityPolicy: vi.fn(),
  securityApprovals: vi.fn(),
  denAdmissionRequests: vi.fn(),
  governanceEvents: vi.fn(),
  denDiscoverySettings: vi.fn(),
  updateDenDiscovery: vi.fn(),
  invites: vi.fn(),
  createInvite: vi.fn(),
  revokeInvite: vi.fn(),
  bans: vi.fn(),
  unban: vi.fn(),
  audit: vi.fn(),
  bots: vi.fn(),
  listDenUserTypes: vi.fn(),
  memberTimeouts: vi.fn(),
  setMemberTimeout: vi.fn(),
  deleteRoom: vi.fn(),
}));
vi.mock("../../engine/apiClient", () => ({ apiClient: api }));

const CONTROLS = {
  identityAdmission: "member_approval",
  roomIdentityAdmission: "inherit_den",
  deviceAdmission: "inherit_approved_user",
  identityGenerationChange: "automatic",
};
const ACTIVE: ActivePolicy = {
  policyHash: "hash-1",
  policy: { payload: { controls: CONTROLS, overrideMode: "rooms_may_only_strengthen" }, signerId: "d", signature: "s" },
};

const room = (id: string, extra: Partial<Room> = {}): Room =>
  ({ id, name: id, topic: "", motd: "", category: "", kind: "text", visibility: "open", minimumRole: "member", keyVersion: 1, allowedUserTypeIds: [], ...extra }) as Room;
const member = (accountId: string, role: DenRole, extra: Partial<DenMember> = {}): DenMember =>
  ({ accountId, displayName: `User ${accountId}`, username: accountId, discriminator: "0001", role, isBot: false, userTypeIds: [], ...extra }) as DenMember;

function renderPanel(role: DenRole, extra: Partial<DenAdministrationPanelProps> = {}) {
  const props = panelProps({
    den: { id: "den1", name: "Copper Hollow", description: "", iconDataUrl: null, role } as Den,
    rooms: [room("general")],
    members: [member("me", role), member("m2", "member"), member("a2", "administrator")],
    currentAccountId: "me",
    ...extra,
  });
  render(<DenAdministrationPanel {...props} />);
  return props;
}

async function openTab(name: string) {
  await act(async () => fireEvent.click(within(screen.getByRole("navigation", { name: "Administration sections" })).getByRole("button", { name })));
}

function section(name: string): HTMLElement {
  return document.querySelector(`[data-section="${name}"]`) as HTMLElement;
}

beforeEach(() => {
  for (const fn of Object.values(api)) fn.mockReset();
  api.activeSecurityPolicy.mockResolvedValue(ACTIVE);
  api.securityApprovals.mockResolvedValue([]);
  api.denAdmissionRequests.mockResolvedValue([]);
  api.governanceEvents.mockResolvedValue([{ eventHash: "head-1", event: { payload: { sequence: 1 }, signerId: "d", signature: "s" } }]);
  api.denDiscoverySettings.mockResolvedValue({ discoverable: true, joinPolicy: "open" });
  api.invites.mockResolvedValue([]);
  api.bans.mockResolvedValue([]);
  api.audit.mockResolvedValue([]);
  api.bots.mockResolvedValue([]);
  api.listDenUserTypes.mockResolvedValue([]);
  api.memberTimeouts.mockResolvedValue([]);
});
afterEach(cleanup);

describe("role gates", () => {
  it.each<[DenRole, { overview: boolean; discovery: boolean; invites: boolean; sign: boolean; loads: string[] }]>([
    ["owner", { overview: true, discovery: true, invites: true, sign: true, loads: ["denDiscoverySettings", "invites", "bans", "audit", "bots"] }],
    ["administrator", { overview: true, discovery: true, invites: true, sign: false, loads: ["denDiscoverySettings", "invites", "bans", "audit", "bots"] }],
    ["moderator", { overview: false, discovery: false, invites: true, sign: false, loads: ["invites", "bans", "audit"] }],
    ["member", { overview: false, discovery: false, invites: false, sign: false, loads: [] }],
  ])("as %s", async (role, want) => {
    renderPanel(role);
    expect(within(section("overview")).getByRole("button", { name: "Save changes" })).toHaveProperty("disabled", !want.overview);
    const button = (name: string) => screen.getByRole("button", { name });
    await openTab("policy");
    expect(button("Sign and activate policy")).toHaveProperty("disabled", !want.sign);
    await openTab("discovery");
    expect(button("Save discovery")).toHaveProperty("disabled", !want.discovery);
    await openTab("invites");
    expect(button("New invite")).toHaveProperty("disabled", !want.invites);
    for (const tab of ["bans", "audit", "bots"]) await openTab(tab);
    const gated = ["denDiscoverySettings", "invites", "bans", "audit", "bots"] as const;
    expect(gated.filter((name) => api[name].mock.calls.length > 0)).toEqual(want.loads);
    // A Den below the discovery gate keeps the defaults: not published, invite required.
    if (!want.discovery) expect(section("discovery").querySelector("select")).toHaveProperty("value", "invite");
    expect(api.activeSecurityPolicy).toHaveBeenCalledWith("t", "den", "den1");
  });
});

describe("policy", () => {
  it("drops a weakening change unless the exact phrase is typed, then signs", async () => {
    const props = renderPanel("owner");
    await openTab("policy");
    fireEvent.change(screen.getByLabelText("Den identity admission"), { target: { value: "automatic" } });
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce("WEAKEN copper hollow").mockReturnValueOnce("WEAKEN Copper Hollow");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign and activate policy" })));
    expect(props.onUpdatePolicy).not.toHaveBeenCalled();
    expect(screen.getByLabelText("Den identity admission")).toHaveProperty("value", "automatic");
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign and activate policy" })));
    expect(prompt.mock.calls[0]?.[0]).toContain("Type “WEAKEN Copper Hollow” to sign it.");
    expect(props.onUpdatePolicy).toHaveBeenCalledWith(ACTIVE, { ...CONTROLS, identityAdmission: "automatic" }, "rooms_may_only_strengthen");
    expect(props.onNotice).toHaveBeenCalledWith(
      "Signed Den security policy activated. Pending subjects remain tied to their original policy hash.",
    );
    prompt.mockRestore();
  });

  it("signs a strengthening change without a prompt", async () => {
    const props = renderPanel("owner");
    await openTab("policy");
    const prompt = vi.spyOn(window, "prompt");
    fireEvent.change(screen.getByLabelText("Device admission"), { target: { value: "moderator_approval" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign and activate policy" })));
    expect(prompt).not.toHaveBeenCalled();
    expect(props.onUpdatePolicy).toHaveBeenCalledTimes(1);
    prompt.mockRestore();
  });

  it("stores nothing when one of the three loads fails, and a tab change clears the banner", async () => {
    api.denAdmissionRequests.mockRejectedValue(new Error("Forbidden"));
    renderPanel("member");
    await openTab("policy");
    expect(screen.getByRole("alert").textContent).toBe("Forbidden");
    expect(screen.getByText("Loading signed policy…")).toBeTruthy();
    await openTab("audit");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("pending admissions", () => {
  const request = (id: string, governanceStateHash: string, policyHash = "hash-1") => ({
    id, denId: "den1", accountId: `acct-${id}`, identityGeneration: 1, displayName: `Candidate ${id}`, governanceStateHash, policyHash,
    expiresAt: "2030-01-01T00:00:00.000Z",
  });
  const row = (name: string) => screen.getByText(name).closest(".admission-request-row") as HTMLElement;

  afterEach(() => vi.useRealTimers());

  it("shows a request the Den moved past as waiting for its candidate, without a button, and offers it once asked again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    api.denAdmissionRequests.mockResolvedValue([request("1", "head-1"), request("2", "head-0"), request("3", "head-1", "hash-0")]);
    const props = renderPanel("moderator");
    await openTab("policy");
    expect(within(row("Candidate 1")).getByRole("button", { name: "Sign approval and grant" })).toBeTruthy();
    for (const stale of ["Candidate 2", "Candidate 3"]) {
      expect(within(row(stale)).queryByRole("button")).toBeNull();
      expect(within(row(stale)).getByText(/Waiting for the candidate to ask again/)).toBeTruthy();
    }
    // The candidates' clients ask again; the list is read again while the section is shown.
    api.denAdmissionRequests.mockResolvedValue([request("2", "head-1"), request("3", "head-1")]);
    await act(async () => vi.advanceTimersByTime(4_000));
    expect(screen.queryByText("Candidate 1")).toBeNull();
    await act(async () => fireEvent.click(within(row("Candidate 2")).getByRole("button", { name: "Sign approval and grant" })));
    expect(props.onApproveAdmission).toHaveBeenCalledWith(request("2", "head-1"));
    expect(within(row("Candidate 3")).getByRole("button", { name: "Sign approval and grant" })).toBeTruthy();
  });
});

describe("overview and discovery", () => {
  it.each([
    ["image/png", 262_144, null],
    ["image/png", 262_145, "Choose a PNG, JPEG, or WebP image no larger than 256 KiB."],
    ["image/gif", 10, "Choose a PNG, JPEG, or WebP image no larger than 256 KiB."],
  ])("a %s logo of %d bytes", async (type, size, message) => {
    renderPanel("owner");
    const file = new File([new Uint8Array(size)], "logo", { type });
    await act(async () => fireEvent.change(screen.getByLabelText("Choose logo"), { target: { files: [file] } }));
    if (message) expect(screen.getByRole("alert").textContent).toBe(message);
    else await vi.waitFor(() => expect(screen.getByAltText("Den logo preview")).toBeTruthy());
  });

  it("a refused logo's message goes once a good logo is chosen", async () => {
    renderPanel("owner");
    const choose = (type: string) =>
      act(async () => fireEvent.change(screen.getByLabelText("Choose logo"), { target: { files: [new File([new Uint8Array(10)], "logo", { type })] } }));
    await choose("image/gif");
    expect(screen.getByRole("alert").textContent).toBe("Choose a PNG, JPEG, or WebP image no larger than 256 KiB.");
    await choose("image/webp");
    await vi.waitFor(() => expect(screen.getByAltText("Den logo preview")).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("removing the logo saves an empty iconDataUrl", async () => {
    const props = renderPanel("owner", { den: { id: "den1", name: "D", description: "x", iconDataUrl: "data:image/png;base64,AA", role: "owner" } as Den });
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save changes" })));
    expect(api.updateDen).toHaveBeenCalledWith("t", "den1", { name: "D", description: "x", iconDataUrl: "" });
    expect(props.onChanged).toHaveBeenCalled();
    expect(props.onNotice).toHaveBeenCalledWith("Den details saved.");
  });

  it("the notice follows the value submitted", async () => {
    api.updateDenDiscovery.mockResolvedValue({ discoverable: true, joinPolicy: "open" });
    const props = renderPanel("owner");
    await openTab("discovery");
    fireEvent.click(screen.getByLabelText("Publish this Den in discovery"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save discovery" })));
    expect(api.updateDenDiscovery).toHaveBeenCalledWith("t", "den1", false, "open");
    expect(props.onNotice).toHaveBeenCalledWith("This Den is now unlisted.");
  });

  it("a failed action shows the default text and clears busy", async () => {
    api.updateDen.mockRejectedValue(new Error(""));
    const props = renderPanel("owner");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save changes" })));
    expect(screen.getByRole("alert").textContent).toBe("The request could not be completed");
    expect(props.onNotice).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Save changes" })).toHaveProperty("disabled", false);
  });
});

describe("audit", () => {
  it("reads each entry in words, naming the member, room or Den it concerns where the panel knows it", async () => {
    const at = "2026-03-04T05:06:07.000Z";
    api.audit.mockResolvedValue([
      { id: "1", createdAt: at, action: "governance.membership_grant", targetType: "account", targetId: "m2" },
      { id: "2", createdAt: at, action: "invite.revoke", targetType: "invite", targetId: "0f1e2d3c4b5a" },
      { id: "3", createdAt: at, action: "member.unban", targetType: "account", targetId: "7e0d4369aaaa" },
      { id: "4", createdAt: at, action: "room.create", targetType: "room", targetId: "general" },
      { id: "5", createdAt: at, action: "den.update", targetType: "den", targetId: "den1" },
      { id: "6", createdAt: at, action: "something.new", targetType: "thing", targetId: "123456789" },
    ]);
    renderPanel("owner");
    await openTab("audit");
    await vi.waitFor(() => expect(section("audit").querySelectorAll("li")).toHaveLength(6));
    const lines = [...section("audit").querySelectorAll("li")].map((li) => [li.querySelector("strong")!.textContent, li.querySelector("span")!.textContent]);
    expect(lines).toEqual([
      ["Membership granted", "User m2"],
      ["Invite revoked", "invite · 0f1e2d3c"],
      ["Account unbanned", "account · 7e0d4369"],
      ["Room created", "#general"],
      ["Den details saved", "Copper Hollow"],
      ["something.new", "thing · 12345678"],
    ]);
  });
});

describe("rooms and members", () => {
  it("the last room cannot be deleted; another one only after confirmation", async () => {
    renderPanel("owner");
    await openTab("rooms");
    expect(screen.getByRole("button", { name: "Delete general" })).toHaveProperty("disabled", true);
    cleanup();
    renderPanel("owner", { rooms: [room("general"), room("news")] });
    await openTab("rooms");
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete news" })));
    expect(api.deleteRoom).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete news" })));
    expect(confirm).toHaveBeenLastCalledWith("Delete #news?");
    expect(api.deleteRoom).toHaveBeenCalledWith("t", "news");
    confirm.mockRestore();
  });

  it.each<[DenRole, string, boolean, string[], boolean]>([
    // viewer, member, role select enabled, roles offered, moderation controls shown
    ["owner", "a2", true, ["administrator", "moderator", "member"], true],
    ["administrator", "a2", false, [], false],
    ["administrator", "o2", true, ["moderator", "member"], true],
    ["administrator", "m2", true, ["moderator", "member"], true],
    ["moderator", "a2", false, [], false],
    ["moderator", "o2", false, [], false],
    ["moderator", "m2", false, [], true],
  ])("as %s, the row of %s: role select enabled %s, offering %j; moderation %s", async (viewer, accountId, enabled, offered, moderates) => {
    renderPanel(viewer, { members: [member("me", viewer), member("m2", "member"), member("a2", "administrator"), member("o2", "moderator")] });
    await openTab("members");
    const select = screen.getByLabelText(`Role for User ${accountId}`) as HTMLSelectElement;
    expect(select.disabled).toBe(!enabled);
    if (enabled) expect([...select.options].filter((option) => !option.disabled).map((option) => option.value)).toEqual(offered);
    const row = within(screen.getByText(`User ${accountId}`).closest("article")!);
    expect(row.queryByRole("button", { name: "Revoke" }) !== null).toBe(moderates);
    expect(row.queryByRole("button", { name: "Timeout" }) !== null).toBe(moderates);
  });

  it("a room the service lists without a category has nothing to save until a detail really changes", async () => {
    renderPanel("owner", { rooms: [room("general", { category: null as unknown as string })] });
    await openTab("rooms");
    const save = screen.getByRole("button", { name: "Save room details" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    const category = within(save.closest("article")!).getByLabelText("Category");
    fireEvent.change(category, { target: { value: "Ops" } });
    expect(save.disabled).toBe(false);
    fireEvent.change(category, { target: { value: "" } });
    expect(save.disabled).toBe(true);
  });

  it.each<[DenRole, boolean]>([
    ["owner", true],
    ["administrator", true],
    ["moderator", false],
  ])("as %s, the advice to create user groups is shown: %s", async (role, shown) => {
    renderPanel(role);
    await openTab("members");
    expect(screen.queryAllByText("Create user groups in the Groups tab to assign access levels.").length > 0).toBe(shown);
  });

  it("a refused role change is shown in words, not as the service's message", async () => {
    const props = renderPanel("owner", {
      onUpdateMemberRole: vi.fn(async () => {
        throw new ApiError("Roles are granted to plain members of the current identity", 409, "role_state_mismatch");
      }),
    });
    await openTab("members");
    await act(async () => fireEvent.change(screen.getByLabelText("Role for User a2"), { target: { value: "moderator" } }));
    expect(screen.getByRole("alert").textContent).toBe(REFUSAL_TEXTS.role_state_mismatch);
    expect(props.onNotice).not.toHaveBeenCalled();
  });

  it("cancelling the reason prompt sets no timeout; an empty reason sets one", async () => {
    renderPanel("owner");
    await openTab("members");
    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("");
    fireEvent.change(screen.getByLabelText("Timeout duration for User m2"), { target: { value: "1440" } });
    const timeoutButtons = () => within(screen.getByText("User m2").closest("article")!).getByRole("button", { name: "Timeout" });
    await act(async () => fireEvent.click(timeoutButtons()));
    expect(api.setMemberTimeout).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(timeoutButtons()));
    expect(prompt).toHaveBeenLastCalledWith("Reason for timing out User m2 (optional):", "");
    expect(api.setMemberTimeout).toHaveBeenCalledWith("t", "den1", "m2", 1440, "");
    prompt.mockRestore();
  });
});

describe("moderation rules", () => {
  it("timeouts offer 10, 60, 1440, 10080 and 40320 minutes", () => {
    expect(TIMEOUT_CHOICES.map(([minutes]) => minutes)).toEqual([10, 60, 1440, 10080, 40320]);
  });

  it("groups order by position, then by name in locale order", () => {
    const groups = [
      { id: "1", name: "Zeta", position: 2, memberCount: 0 },
      { id: "2", name: "beta", position: 0, memberCount: 0 },
      { id: "3", name: "Alpha", position: 0, memberCount: 0 },
    ];
    expect(sortedGroups(groups).map((group) => group.name)).toEqual(["Alpha", "beta", "Zeta"]);
  });
});
