// @vitest-environment jsdom
// Every image whose address comes from the service or a peer goes through the one safe
// data-URL check: a Den logo on the rail, in discovery and in the administration overview,
// and an attachment preview. Anything else would let a hostile service make the window fetch
// an address of its choosing (a tracking pixel) or draw a scriptable image.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Den, DiscoveredDen } from "../../engine/apiTypes";
import { DenDiscoveryPanel } from "../../admin/dens/DenDiscoveryPanel";
import { OverviewSection } from "../../admin/panel/sections/OverviewSection";
import type { SectionProps } from "../../admin/panel/panelFrame";
import { MessageItem } from "../timeline/MessageItem";
import { AppShell } from "../../app/AppShell";
import { den, fakeClient, signedInState } from "../testing/fakeClient";

const api = vi.hoisted(() => ({ discoverDens: vi.fn(), updateDen: vi.fn() }));
vi.mock("../../engine/apiClient", () => ({ apiClient: api }));

afterEach(cleanup);

const PNG = "data:image/png;base64,iVBORw0KGgo=";

const HOSTILE: [string, string][] = [
  ["a tracking pixel", "https://tracker.example/pixel.png?who=me"],
  ["a plain address", "http://127.0.0.1:9/x.png"],
  ["a protocol-relative address", "//tracker.example/p.png"],
  ["a script address", "javascript:alert(1)"],
  ["an SVG image", "data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+"],
  ["an HTML page", "data:text/html;base64,PGI+"],
  ["a PNG that is not base64", "data:image/png,<svg onload=alert(1)>"],
  ["a PNG label on another type", "data:image/png;charset=x,text/html;base64,PGI+"],
];

function images(): string[] {
  return [...document.querySelectorAll("img")].map((img) => img.getAttribute("src") ?? "").filter((src) => src !== "/moxary-mark.svg");
}

async function discoveryShows(iconDataUrl: string): Promise<string[]> {
  const found: DiscoveredDen = {
    id: "d1",
    name: "Copper Hollow",
    description: "",
    iconDataUrl,
    memberCount: 3,
    joinPolicy: "open",
    governed: false,
    governanceHead: null,
    governanceSequence: null,
    identityAdmission: null,
  };
  api.discoverDens.mockResolvedValue([found]);
  render(<DenDiscoveryPanel token="t" defaultDisplayName="fox" onClose={vi.fn()} onJoin={vi.fn()} onJoined={vi.fn()} />);
  fireEvent.change(screen.getByLabelText("Search Dens"), { target: { value: "copper" } });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
  });
  await screen.findByText("Copper Hollow");
  return images();
}

function railShows(iconDataUrl: string): string[] {
  const { Provider } = fakeClient(signedInState({ dens: [den("d1", "Hearth", { iconDataUrl })] }));
  render(
    <Provider>
      <AppShell />
    </Provider>,
  );
  return images();
}

function overviewShows(iconDataUrl: string): string[] {
  const props = {
    panel: { token: "t", den: { id: "d1", name: "Hearth", description: "", iconDataUrl, role: "owner" } as Den },
    busy: false,
    isAdmin: true,
    act: vi.fn(),
    fail: vi.fn(),
    setError: vi.fn(),
  } as unknown as SectionProps;
  render(<OverviewSection {...props} />);
  return images();
}

function attachmentShows(dataUrl: string): string[] {
  render(
    <MessageItem
      message={{ id: "m1", senderAccountId: "a", createdAt: "2026-03-01T10:00:00Z", plaintext: "", kind: "message", attachment: { name: "x.png", mime: "image/png", size: 3, dataUrl } }}
      compact={false}
      lookupMessage={() => undefined}
      reactions={[]}
    />,
  );
  return images();
}

const PLACES: [string, (url: string) => string[] | Promise<string[]>][] = [
  ["the discovery list", discoveryShows],
  ["the Den rail", railShows],
  ["the administration overview", overviewShows],
  ["an attachment preview", attachmentShows],
];

it.each(PLACES.flatMap(([place, shows]) => HOSTILE.map(([what, url]) => [place, what, url, shows] as const)))(
  "%s draws no image for %s",
  async (_place, _what, url, shows) => {
    expect(await shows(url)).toEqual([]);
  },
);

it.each(PLACES)("%s draws a PNG data URL", async (_place, shows) => {
  expect(await shows(PNG)).toEqual([PNG]);
});
