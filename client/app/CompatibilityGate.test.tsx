// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiRequest } from "../engine/api";
import { CHECK_PERIOD_MS } from "../session/compatibilityCheck";
import { CompatibilityGate } from "./CompatibilityGate";
import { PROTOCOL_CUTOVER_KEY } from "../session/protocolCutover";
import { compatibility, fakeService, type FakeService, type ScriptedAnswer } from "../session/testing/fakeService";

const vault = vi.hoisted(() => ({ reset: vi.fn(async () => undefined), close: vi.fn(async () => undefined) }));
vi.mock("../security/secureVault", () => ({
  resetIncompatibleSecureStorage: vault.reset,
  closeSecureVault: vault.close,
}));

// Stands in for the client proper: shows what the gate hands it and counts its
// lives, so a teardown and a fresh start are visible.
const apps = vi.hoisted(() => ({ mounted: 0, unmounted: 0 }));
const draws = vi.hoisted(() => ({ count: 0 }));
vi.mock("./ClientApp", () => ({
  ClientApp({ serverOnline }: { serverOnline: boolean }) {
    draws.count += 1;
    useEffect(() => {
      apps.mounted += 1;
      return () => void (apps.unmounted += 1);
    }, []);
    return <p data-testid="client-app">{serverOnline ? "online" : "offline"}</p>;
  },
}));

let service: FakeService;

function serve(health: ScriptedAnswer, compat: ScriptedAnswer) {
  service = fakeService(health, compat);
  vi.stubGlobal("fetch", service.fetch);
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function shown(): string {
  const app = screen.queryByTestId("client-app");
  if (app) return `app (${app.textContent})`;
  return screen.getByRole("heading", { level: 1 }).textContent ?? "";
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  apps.mounted = 0;
  apps.unmounted = 0;
  vault.reset.mockReset().mockResolvedValue(undefined);
  vault.close.mockClear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the page for each pair of answers", () => {
  const cases: Array<[string, ScriptedAnswer, ScriptedAnswer, string, string | null]> = [
    ["healthy, compatible", { status: 200 }, compatibility(true, false), "app (online)", null],
    ["healthy, no compatibility endpoint", { status: 200 }, { status: 404 }, "app (online)", null],
    ["healthy, reset demanded", { status: 200 }, compatibility(true, true), "Clean security reset required", null],
    ["healthy, incompatible", { status: 200 }, compatibility(false, false), "Update required", null],
    ["healthy, incompatible and reset demanded", { status: 200 }, compatibility(false, true), "Update required", null],
    [
      "healthy, compatibility refused",
      { status: 200 },
      { status: 500, body: { message: "Compatibility store unavailable" } },
      "Connection verification unavailable",
      "Compatibility store unavailable",
    ],
    ["unhealthy", { status: 503 }, compatibility(true, false), "Connection verification unavailable", "The server health check did not succeed."],
    ["unreachable", { network: true }, compatibility(true, false), "Connection verification unavailable", "Failed to fetch"],
  ];

  it.each(cases)("%s", async (_name, health, compat, page, alert) => {
    serve(health, compat);
    render(<CompatibilityGate />);
    expect(shown()).toBe("Checking secure compatibility");
    await settle();
    expect(shown()).toBe(page);
    if (alert === null) expect(screen.queryByRole("alert")).toBeNull();
    else expect(screen.getByRole("alert").textContent).toBe(alert);
  });

  it("the update page names the release to install and both epochs", async () => {
    serve({ status: 200 }, compatibility(false, false, { protocolEpoch: 3, minimumClientVersion: "0.4.2" }));
    render(<CompatibilityGate />);
    await settle();
    expect(screen.getByText("Security epoch 3")).toBeTruthy();
    expect(screen.getByText("0.4.2").tagName).toBe("STRONG");
    const grid = [...document.querySelectorAll(".protocol-version-grid > div")].map((row) => row.textContent);
    expect(grid).toEqual(["Installed client0.1.0", "Installed epoch2", "Server epoch3"]);
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("moving between pages", () => {
  it("a failed check replaces the client proper, and the next good one starts a new one", async () => {
    serve({ status: 200 }, compatibility(true, false));
    render(<CompatibilityGate />);
    await settle();
    expect(shown()).toBe("app (online)");

    service.compatibility = { status: 500, body: { message: "Maintenance" } };
    await settle(CHECK_PERIOD_MS);
    expect(shown()).toBe("Connection verification unavailable");
    expect(apps).toEqual({ mounted: 1, unmounted: 1 });

    service.compatibility = compatibility(true, false);
    await settle(CHECK_PERIOD_MS);
    expect(shown()).toBe("app (online)");
    expect(apps).toEqual({ mounted: 2, unmounted: 1 });

    // Repeated good answers keep the same client running.
    await settle(3 * CHECK_PERIOD_MS);
    expect(apps).toEqual({ mounted: 2, unmounted: 1 });
  });

  it("checks finding what the last one found do not draw the client proper again", async () => {
    serve({ status: 200 }, compatibility(true, false));
    render(<CompatibilityGate />);
    await settle();
    expect(shown()).toBe("app (online)");
    const drawn = draws.count;
    await settle(6 * CHECK_PERIOD_MS);
    expect(service.requests.length).toBeGreaterThan(2);
    expect(draws.count).toBe(drawn);
  });

  it("a 426 on any request shows the checking page, then a new client when the service is compatible", async () => {
    serve({ status: 200 }, compatibility(true, false));
    render(<CompatibilityGate />);
    await settle();
    service.compatibility = { held: true };
    // A signed-in request is refused with 426.
    vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) =>
      String(input).endsWith("/api/v1/dens") ? new Response("{}", { status: 426 }) : service.fetch(input, init),
    );
    await act(async () => {
      await apiRequest("/api/v1/dens").catch(() => undefined);
    });
    expect(shown()).toBe("Checking secure compatibility");
    expect(apps.unmounted).toBe(1);
    service.release(compatibility(true, false));
    await settle();
    expect(shown()).toBe("app (online)");
    expect(apps.mounted).toBe(2);
  });

  it("the update page gives way to the client once the service accepts this build", async () => {
    serve({ status: 200 }, compatibility(false, false));
    render(<CompatibilityGate />);
    await settle();
    expect(shown()).toBe("Update required");
    service.compatibility = compatibility(true, false);
    await settle(CHECK_PERIOD_MS);
    expect(shown()).toBe("app (online)");
  });
});

describe("the clean security reset", () => {
  function box() {
    return screen.getByRole("checkbox") as HTMLInputElement;
  }
  function button() {
    return screen.getByRole("button", { name: /Delete local data and continue|Deleting local secure data…/ }) as HTMLButtonElement;
  }

  it("deletes local data only after confirmation, then shows the client without a reload", async () => {
    serve({ status: 200 }, compatibility(true, true));
    render(<CompatibilityGate />);
    await settle();
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    expect(vault.reset).not.toHaveBeenCalled();

    let finish!: () => void;
    vault.reset.mockImplementationOnce(() => new Promise<undefined>((resolve) => (finish = () => resolve(undefined))));
    fireEvent.click(box());
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    expect(button().textContent).toBe("Deleting local secure data…");
    expect(button().disabled).toBe(true);
    expect(box().disabled).toBe(true);
    // Nothing is recorded before the deletion has finished.
    expect(localStorage.getItem(PROTOCOL_CUTOVER_KEY)).toBeNull();

    await act(async () => finish());
    expect(shown()).toBe("app (online)");
    expect(vault.reset).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("moxary.protocol-cutover.v2")).toBe("accepted");
  });

  it("a failed deletion leaves the flag unset and can be retried", async () => {
    serve({ status: 200 }, compatibility(true, true));
    render(<CompatibilityGate />);
    await settle();
    vault.reset.mockRejectedValueOnce(new Error("The browser refused to delete the database"));
    fireEvent.click(box());
    await act(async () => fireEvent.click(button()));
    expect(screen.getByRole("alert").textContent).toBe(
      "Local security reset failed: The browser refused to delete the database",
    );
    expect(localStorage.getItem(PROTOCOL_CUTOVER_KEY)).toBeNull();
    expect(button().disabled).toBe(false);

    await act(async () => fireEvent.click(button()));
    expect(shown()).toBe("app (online)");
  });

  it.each([
    ["this epoch's flag skips the reset", "moxary.protocol-cutover.v2", "accepted", "app (online)"],
    ["another epoch's flag does not count", "moxary.protocol-cutover.v1", "accepted", "Clean security reset required"],
    ["any other value does not count", "moxary.protocol-cutover.v2", "yes", "Clean security reset required"],
  ])("%s", async (_name, key, value, page) => {
    localStorage.setItem(key, value);
    serve({ status: 200 }, compatibility(true, true));
    render(<CompatibilityGate />);
    await settle();
    expect(shown()).toBe(page);
  });
});

it("unmounting the gate stops the checks", async () => {
  serve({ status: 200 }, compatibility(true, false));
  const { unmount } = render(<CompatibilityGate />);
  await settle();
  unmount();
  await settle(5 * CHECK_PERIOD_MS);
  expect(service.requests).toHaveLength(2);
});
