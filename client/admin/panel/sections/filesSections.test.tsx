// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Den, Room } from "../../../engine/apiTypes";
import { openDeviceVaultRecord } from "../../../security/deviceKeys";
import type { SectionProps } from "../panelFrame";
import { BotsSection } from "./BotsSection";
import { TemplateSection } from "./TemplateSection";

const api = vi.hoisted(() => ({ bots: vi.fn(), createBot: vi.fn(), updateDen: vi.fn(), rooms: vi.fn() }));
vi.mock("../../../engine/apiClient", () => ({ apiClient: api }));
const files = vi.hoisted(() => ({ downloads: [] as Array<{ name: string; value: unknown }>, cancel: 0 }));
vi.mock("../../rules/files", async (original) => ({
  ...(await original<object>()),
  downloadJson: async (name: string, value: unknown) => {
    files.downloads.push({ name, value });
    // A cancelled save dialog.
    if (files.cancel > 0) return (files.cancel--, { saved: false });
    return { saved: true, method: "native-picker" };
  },
}));

const room = (name: string, position = 0) =>
  ({ id: name, name, topic: "", motd: "", category: "", kind: "text", visibility: "open", minimumRole: "member", position, keyVersion: 1, allowedUserTypeIds: [] }) as unknown as Room;

function sectionProps(extra: Partial<SectionProps["panel"]> = {}) {
  const error = { text: null as string | null };
  const panel = {
    token: "t",
    den: { id: "den1", name: "Copper Hollow", description: "", iconDataUrl: null, role: "owner" } as Den,
    rooms: [room("general")],
    members: [],
    currentAccountId: "me",
    onCreateRoom: vi.fn(async () => undefined),
    onChanged: vi.fn(async () => undefined),
    ...extra,
  } as unknown as SectionProps["panel"];
  const notices: string[] = [];
  const props: SectionProps = {
    panel,
    selected: true,
    visit: 0,
    busy: false,
    isOwner: true,
    isAdmin: true,
    isModerator: true,
    groups: [],
    loadGroups: async () => undefined,
    setError: (text) => (error.text = text),
    fail: (failure) => (error.text = (failure as Error).message),
    act: async (steps) => {
      try {
        notices.push(await steps());
        return true;
      } catch (failure) {
        error.text = (failure as Error).message;
        return false;
      }
    },
  };
  return { props, error, notices, panel };
}

beforeEach(() => {
  files.downloads.length = 0;
  for (const fn of Object.values(api)) fn.mockReset();
  api.bots.mockResolvedValue([]);
});
afterEach(cleanup);

describe("bots", () => {
  const fill = (name: string, passphrase: string) => {
    fireEvent.change(screen.getByLabelText("Bot display name"), { target: { value: name } });
    fireEvent.change(screen.getByLabelText("Configuration passphrase"), { target: { value: passphrase } });
  };
  const submit = () => act(async () => fireEvent.click(screen.getByRole("button", { name: "Create and download config" })));

  it.each([
    ["an 11-character passphrase", "x".repeat(11), true, true, "Use a bot-config passphrase of at least 12 characters."],
    ["no capability", "x".repeat(12), false, false, "Choose at least one bot capability."],
  ])("%s is refused before any key or request", async (_name, passphrase, read, send, message) => {
    const { props, error } = sectionProps();
    render(<BotsSection {...props} />);
    await act(async () => undefined);
    fill("Welcome Fox", passphrase);
    if (!read) fireEvent.click(screen.getByLabelText(/Read encrypted/));
    if (!send) fireEvent.click(screen.getByLabelText(/Send encrypted/));
    await submit();
    expect(error.text).toBe(message);
    expect(api.createBot).not.toHaveBeenCalled();
  });

  it("registers the new keys, writes a file its passphrase opens, and empties the fields", async () => {
    api.createBot.mockImplementation(async (_t: string, _d: string, body: { name: string }) => ({
      bot: { id: "b1", name: body.name, capabilities: ["read_messages", "send_messages"], revokedAt: null },
      token: "bot-token",
    }));
    const { props, notices, error } = sectionProps();
    render(<BotsSection {...props} />);
    await act(async () => undefined);
    fill("Welcome Fox", "twelve chars!");
    // Ticking send off and on again leaves the order read, send.
    fireEvent.click(screen.getByLabelText(/Send encrypted/));
    fireEvent.click(screen.getByLabelText(/Send encrypted/));
    await submit();
    // Sealing the keys under the passphrase takes a real key derivation.
    await act(() => vi.waitFor(() => expect(notices.length + (error.text ? 1 : 0)).toBe(1), { timeout: 20_000 }));
    expect(error.text).toBeNull();
    const body = api.createBot.mock.calls[0]?.[2];
    expect(body.capabilities).toEqual(["read_messages", "send_messages"]);
    expect(files.downloads[0]?.name).toBe("welcome-fox-moxary-bot.json");
    const file = files.downloads[0]?.value as { version: number; token: string; protectedDevice: never; bot: { id: string } };
    expect([file.version, file.token, file.bot.id]).toEqual([1, "bot-token", "b1"]);
    const keys = await openDeviceVaultRecord("twelve chars!", file.protectedDevice);
    expect([keys.signingPublicKey, keys.encryptionPublicKey]).toEqual([body.signingPublicKey, body.encryptionPublicKey]);
    expect(Object.keys(file.protectedDevice).sort()).toEqual(["ciphertext", "encryptionPublicKey", "nonce", "salt", "signingPublicKey"]);
    expect(screen.getByLabelText("Bot display name")).toHaveProperty("value", "");
    expect(screen.getByLabelText("Configuration passphrase")).toHaveProperty("value", "");
    expect(notices).toEqual(["Bot created and its one-time encrypted configuration downloaded."]);
    expect(screen.queryByRole("button", { name: /configuration$/ })).toBeNull();
  });

  it("keeps a configuration whose save was cancelled until it is saved", async () => {
    api.bots.mockResolvedValue([]);
    api.createBot.mockImplementation(async (_t: string, _d: string, body: { name: string }) => ({
      bot: { id: "b1", name: body.name, capabilities: ["read_messages", "send_messages"], revokedAt: null },
      token: "bot-token",
    }));
    files.cancel = 1;
    const { props, notices } = sectionProps();
    render(<BotsSection {...props} />);
    await act(async () => undefined);
    fill("Welcome Fox", "twelve chars!");
    await submit();
    await act(() => vi.waitFor(() => expect(notices.length).toBe(1), { timeout: 20_000 }));
    expect(notices[0]).toMatch(/^Bot created, but its configuration was not saved/);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Welcome Fox’s configuration" })));
    await act(() => vi.waitFor(() => expect(notices.length).toBe(2)));
    expect(notices[1]).toBe("Bot configuration downloaded.");
    expect(files.downloads.map((d) => d.value)).toEqual([files.downloads[0]!.value, files.downloads[0]!.value]);
    expect(screen.queryByRole("button", { name: /configuration$/ })).toBeNull();
  });
});

describe("template import", () => {
  const template = (rooms: Array<{ name: string; position: number }>) =>
    JSON.stringify({
      version: 1,
      den: { name: "Elsewhere", description: "", iconDataUrl: null },
      rooms: rooms.map((r) => ({ ...r, topic: "", kind: "text", visibility: "open", minimumRole: "member" })),
    });

  async function choose(text: string, size?: number) {
    const file = new File([text], "template.json", { type: "application/json" });
    if (size !== undefined) Object.defineProperty(file, "size", { value: size });
    await act(async () => fireEvent.change(screen.getByLabelText("Choose template"), { target: { files: [file] } }));
  }

  it("creates only the missing rooms, in position order, and counts them", async () => {
    const { props, panel, notices } = sectionProps({ rooms: [room("General")] });
    api.rooms.mockResolvedValue([room("General")]);
    render(<TemplateSection {...props} />);
    await choose(template([{ name: "zeta", position: 2 }, { name: "general", position: 0 }, { name: "alpha", position: 1 }]));
    expect(screen.getByText("3 rooms · exported", { exact: false })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Import template" })));
    expect((panel.onCreateRoom as ReturnType<typeof vi.fn>).mock.calls.map(([form]) => form.name)).toEqual(["alpha", "zeta"]);
    expect(api.updateDen).not.toHaveBeenCalled();
    expect(notices).toEqual(["Template imported. 2 missing rooms created; existing names were left unchanged."]);
    expect(screen.queryByRole("button", { name: "Import template" })).toBeNull();
  });

  it("a file over 768 KiB is refused before reading and keeps the earlier preview", async () => {
    const { props, error } = sectionProps();
    render(<TemplateSection {...props} />);
    await choose(template([{ name: "a", position: 0 }]));
    await choose("{}", 786_433);
    expect(error.text).toBe("Den templates are limited to 768 KiB.");
    expect(screen.getByRole("button", { name: "Import template" })).toBeTruthy();
  });
});
