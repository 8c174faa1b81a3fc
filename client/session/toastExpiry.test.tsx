// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { useReducer } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyClientUpdate, initialClientState, type ClientStateUpdate } from "./clientState";
import { TOAST_MS, useToastExpiry } from "./useSessionReactions";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function window() {
  const seen: { toast: string | null; update: (change: ClientStateUpdate) => void } = { toast: null, update: () => undefined };
  function Window() {
    const [state, update] = useReducer(applyClientUpdate, initialClientState);
    useToastExpiry(state.toast, update);
    seen.toast = state.toast;
    seen.update = update;
    return null;
  }
  render(<Window />);
  return seen;
}

describe("a passing notice", () => {
  it("goes after its time", async () => {
    const shown = window();
    act(() => shown.update({ toast: "The Den template was not saved." }));
    await act(async () => vi.advanceTimersByTime(TOAST_MS - 1));
    expect(shown.toast).toBe("The Den template was not saved.");
    await act(async () => vi.advanceTimersByTime(1));
    expect(shown.toast).toBeNull();
  });

  it("does not take a newer notice with it that came in the same turn as its end", async () => {
    const shown = window();
    act(() => shown.update({ toast: "The Den template was not saved." }));
    await act(async () => vi.advanceTimersByTime(TOAST_MS - 1));
    // The save's notice arrives, and before the window has drawn it the older notice's time is up.
    await act(async () => {
      shown.update({ toast: "Den template saved." });
      vi.advanceTimersByTime(1);
    });
    expect(shown.toast).toBe("Den template saved.");
    await act(async () => vi.advanceTimersByTime(TOAST_MS));
    expect(shown.toast).toBeNull();
  });
});
