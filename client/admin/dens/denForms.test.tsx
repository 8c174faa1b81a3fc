// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Den, DiscoveredDen } from "../../engine/apiTypes";
import { CreateDenForm } from "./CreateDenForm";
import { DenDiscoveryPanel } from "./DenDiscoveryPanel";
import { DenRecoverySetup } from "./DenRecoverySetup";
import { JoinDenForm } from "./JoinDenForm";

const api = vi.hoisted(() => ({ discoverDens: vi.fn() }));
vi.mock("../../engine/apiClient", () => ({ apiClient: api }));

afterEach(cleanup);

const SECRET = "amber birch cedar delta ember fable grove harbor iris juniper";

function type(label: string | RegExp, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

describe("CreateDenForm and JoinDenForm", () => {
  it("hands the Den name and own name on as typed", () => {
    const onSubmit = vi.fn();
    render(<CreateDenForm busy={false} error={null} defaultDisplayName="fox" onSubmit={onSubmit} />);
    expect(screen.getByLabelText("Your name in this Den")).toHaveProperty("value", "fox");
    type("Den name", " Copper Hollow ");
    fireEvent.click(screen.getByRole("button", { name: "Create Den" }));
    expect(onSubmit).toHaveBeenCalledWith(" Copper Hollow ", "fox");
  });

  it("shows the shared error and holds the button while busy", () => {
    render(<CreateDenForm busy error="Den name taken" defaultDisplayName="fox" onSubmit={vi.fn()} />);
    expect(screen.getByRole("alert").textContent).toBe("Den name taken");
    expect(screen.getByRole("button", { name: "Building…" })).toHaveProperty("disabled", true);
  });

  it("upper-cases the invite code and keeps at most nine characters", () => {
    const onSubmit = vi.fn();
    render(<JoinDenForm busy={false} error={null} defaultDisplayName="fox" onSubmit={onSubmit} />);
    type("Invite code", "abcd-efghz");
    expect(screen.getByLabelText("Invite code")).toHaveProperty("value", "ABCD-EFGH");
    fireEvent.click(screen.getByRole("button", { name: "Join Den" }));
    expect(onSubmit).toHaveBeenCalledWith("ABCD-EFGH", "fox");
  });

  it("takes the code out of a pasted invite link and leaves other pastes to the field", () => {
    render(<JoinDenForm busy={false} error={null} defaultDisplayName="fox" onSubmit={vi.fn()} />);
    const field = screen.getByLabelText("Invite code");
    const link = fireEvent.paste(field, { clipboardData: { getData: () => "http://127.0.0.1:47971/join/xgpygapm" } });
    expect(link).toBe(false);
    expect(field).toHaveProperty("value", "XGPYGAPM");
    const plain = fireEvent.paste(field, { clipboardData: { getData: () => "qrst" } });
    expect(plain).toBe(true);
    expect(field).toHaveProperty("value", "XGPYGAPM");
  });
});

describe("DenRecoverySetup", () => {
  function renderSetup(props: Partial<Parameters<typeof DenRecoverySetup>[0]> = {}) {
    const callbacks = { onVerified: vi.fn(), onNotice: vi.fn(), onPostpone: vi.fn() };
    const view = render(
      <DenRecoverySetup denName="Copper Hollow" secret={SECRET} busy={false} error={null} {...callbacks} {...props} />,
    );
    return { ...callbacks, view };
  }
  const submit = () => fireEvent.click(screen.getByRole("button", { name: "I saved it — enable recovery" }));

  it("refuses words in the wrong order with a notice and never reaches the host", () => {
    const { onVerified, onNotice } = renderSetup();
    type(/enter words 3, 7, and 10/, "grove cedar juniper");
    submit();
    expect(onVerified).not.toHaveBeenCalled();
    expect(onNotice).toHaveBeenCalledWith("Those confirmation words do not match. Check the saved secret and try again.");
  });

  it("accepts words 3, 7 and 10 typed with capitals and loose spaces", () => {
    const { onVerified } = renderSetup();
    type(/enter words 3, 7, and 10/, "  Cedar   GROVE juniper ");
    submit();
    expect(onVerified).toHaveBeenCalledTimes(1);
  });

  it("downloads the secret file under its exact name and content", async () => {
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => (blobs.push(blob), "blob:secret"));
    URL.revokeObjectURL = vi.fn();
    const names: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    const { onNotice } = renderSetup();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Download .txt" })));
    click.mockRestore();
    expect(names).toEqual(["moxary-copper-hollow-recovery-secret.txt"]);
    expect(blobs[0]?.type).toBe("text/plain;charset=utf-8");
    const lines = (await blobs[0]!.text()).split("\n");
    expect(lines).toHaveLength(11);
    expect(lines[9]).toBe(SECRET);
    expect(onNotice).toHaveBeenCalledWith("Recovery Secret text file downloaded.");
  });

  it.each([
    ["the dialog is cancelled", null, null, "The Recovery Secret text file was not saved."],
    ["the write fails", "/home/u/secret.txt", "failed to write /home/u/secret.txt: Read-only file system", "failed to write /home/u/secret.txt: Read-only file system"],
    ["the file is written", "/home/u/secret.txt", null, "Recovery Secret text file downloaded."],
  ])("in the desktop window says it was saved only once it was: %s", async (_, chosen, failure, notice) => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    (window as { __SHELL_INTERNALS__?: unknown }).__SHELL_INTERNALS__ = {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args]);
        if (cmd === "plugin:dialog|save") return chosen;
        if (failure) throw failure;
        return null;
      },
    };
    try {
      const { onNotice } = renderSetup();
      fireEvent.click(screen.getByRole("button", { name: "Download .txt" }));
      await waitFor(() => expect(onNotice).toHaveBeenCalled());
      expect(onNotice.mock.calls).toEqual([[notice]]);
      expect(calls.map(([cmd]) => cmd)).toEqual(chosen ? ["plugin:dialog|save", "plugin:fs|write_text_file"] : ["plugin:dialog|save"]);
      if (chosen) expect(calls[1]![1]).toMatchObject({ path: chosen, contents: expect.stringContaining(SECRET) });
    } finally {
      delete (window as { __SHELL_INTERNALS__?: unknown }).__SHELL_INTERNALS__;
    }
  });

  it("reports a blocked clipboard through the notice", async () => {
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    document.execCommand = vi.fn(() => false);
    const { onNotice } = renderSetup();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Copy secret/ })));
    expect(onNotice).toHaveBeenCalledWith("Your device blocked copying. Select and save the words manually.");
  });

  it("offers a way out only after enabling recovery failed", () => {
    const { onPostpone, view } = renderSetup();
    expect(screen.queryByRole("button", { name: /Close without recovery/ })).toBeNull();
    type(/enter words 3, 7, and 10/, "cedar grove juniper");
    submit();
    view.rerender(
      <DenRecoverySetup denName="Copper Hollow" secret={SECRET} busy={false} error="Service unavailable" onVerified={vi.fn()} onNotice={vi.fn()} onPostpone={onPostpone} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Close without recovery for now" }));
    expect(onPostpone).toHaveBeenCalledTimes(1);
  });
});

describe("DenDiscoveryPanel", () => {
  const den = (id: string, joinPolicy: "open" | "invite", memberCount = 2): DiscoveredDen => ({
    id,
    name: `Den ${id}`,
    description: "",
    iconDataUrl: null,
    memberCount,
    joinPolicy,
    governed: false,
    governanceHead: null,
    governanceSequence: null,
    identityAdmission: null,
  });
  beforeEach(() => api.discoverDens.mockReset());

  it("keeps Search disabled for two characters with spaces and enables it for three emoji", () => {
    render(<DenDiscoveryPanel token="t" defaultDisplayName="fox" onClose={vi.fn()} onJoin={vi.fn()} onJoined={vi.fn()} />);
    const search = screen.getByRole("button", { name: "Search" });
    type("Search Dens", "  ab  ");
    expect(search).toHaveProperty("disabled", true);
    type("Search Dens", "🦊🦊🦊");
    expect(search).toHaveProperty("disabled", false);
  });

  it("lists results, marks invite-only Dens and runs one join at a time", async () => {
    api.discoverDens.mockResolvedValue([den("a", "open", 1), den("b", "open"), den("c", "invite")]);
    let finish!: (den: Den) => void;
    const onJoin = vi.fn(() => new Promise<Den>((resolve) => (finish = resolve)));
    const onJoined = vi.fn(async () => undefined);
    render(<DenDiscoveryPanel token="t" defaultDisplayName="fox" onClose={vi.fn()} onJoin={onJoin} onJoined={onJoined} />);
    type("Search Dens", "den");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Search" })));
    expect(api.discoverDens).toHaveBeenCalledWith("t", "den");
    expect(screen.getByText("1 member")).toBeTruthy();
    expect(screen.getByText("Invite required")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Join" })).toHaveLength(2);

    fireEvent.click(screen.getAllByRole("button", { name: "Join" })[0]!);
    expect(onJoin).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }), "fox");
    expect(screen.getByRole("button", { name: "Joining…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Join" })).toHaveProperty("disabled", true);
    await act(async () => finish({ id: "a" } as Den));
    expect(onJoined).toHaveBeenCalledWith({ id: "a" });
  });

  it("keeps earlier results when a search fails and shows the failure", async () => {
    api.discoverDens.mockResolvedValueOnce([den("a", "open")]).mockRejectedValueOnce(new Error(""));
    render(<DenDiscoveryPanel token="t" defaultDisplayName="fox" onClose={vi.fn()} onJoin={vi.fn()} onJoined={vi.fn()} />);
    type("Search Dens", "den");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Search" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Search" })));
    expect(screen.getByRole("alert").textContent).toBe("Dens could not be loaded");
    expect(screen.getByText("Den a")).toBeTruthy();
  });
});
