// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OwnAdmissionRequest } from "../../engine/apiTypes";
import { GOVERNANCE_TEXTS } from "../../engine/governance";
import { NoRoomChosen } from "./ConversationStates";

afterEach(cleanup);

const request = (id: string, denName: string): OwnAdmissionRequest => ({
  id, denId: `den-${id}`, accountId: "me", identityGeneration: 1, displayName: "Fox", governanceStateHash: "g", policyHash: "p",
  expiresAt: "2030-01-01T00:00:00.000Z", denName, stale: false,
});

describe("the place of a room while none is chosen", () => {
  it.each<[string, OwnAdmissionRequest[], boolean, string]>([
    ["no Den and nothing asked", [], false, "Build your first Den"],
    ["Dens and nothing asked", [], true, "Choose a room"],
    ["a request waiting", [request("1", "Lantern Den")], false, "Waiting to join Lantern Den"],
    ["two requests waiting", [request("1", "Lantern Den"), request("2", "Fern Den")], true, "Waiting to join"],
  ])("%s", (_name, waiting, hasDens, heading) => {
    render(<NoRoomChosen hasDens={hasDens} waiting={waiting} onCreate={vi.fn()} onJoin={vi.fn()} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(heading);
    expect(screen.queryByText(GOVERNANCE_TEXTS.admissionRequested) !== null).toBe(waiting.length > 0);
    if (waiting.length > 1) expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(["Lantern Den as Fox", "Fern Den as Fox"]);
  });

  it.each<[string, OwnAdmissionRequest[]]>([
    ["while it waits", [request("1", "Lantern Den")]],
    ["with nothing asked", []],
  ])("keeps creating and joining at hand for an account with no Den %s", (_name, waiting) => {
    const onCreate = vi.fn();
    const onJoin = vi.fn();
    render(<NoRoomChosen hasDens={false} waiting={waiting} onCreate={onCreate} onJoin={onJoin} />);
    if (waiting.length > 0) expect(screen.getByRole("status").textContent).toContain("Waiting to join Lantern Den");
    fireEvent.click(screen.getByRole("button", { name: "Create a Den" }));
    fireEvent.click(screen.getByRole("button", { name: "Join with an invite" }));
    expect([onCreate.mock.calls.length, onJoin.mock.calls.length]).toEqual([1, 1]);
  });
});
