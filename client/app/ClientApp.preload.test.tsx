// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ClientApp, PRELOAD_AFTER_DRAW_MS } from "./ClientApp";

// Its own file, so the session chunks are not already fetched by another test of this module graph.
const fetched = vi.hoisted(() => ({ shell: 0, flows: 0 }));
vi.mock("./AppShell", () => {
  fetched.shell += 1;
  return { AppShell: () => <p>shell</p> };
});
vi.mock("./sessionFlows", async (importOriginal) => {
  fetched.flows += 1;
  return await importOriginal();
});

afterEach(cleanup);

it("a drawn sign-in page fetches the session chunks soon after, before anyone types, and once", async () => {
  render(<ClientApp serverOnline />);
  expect(fetched).toEqual({ shell: 0, flows: 0 });
  await screen.findAllByRole("textbox");
  // Untouched, the page fetches both; the wait is only a ceiling, as a loaded two-core machine
  // took over 3 s to import the shell's module graph.
  await waitFor(() => expect(fetched).toEqual({ shell: 1, flows: 1 }), { timeout: 20_000 });
  fireEvent.input(screen.getAllByRole("textbox")[0]!, { target: { value: "a" } });
  fireEvent.pointerDown(screen.getAllByRole("textbox")[0]!);
  await act(() => new Promise((resolve) => setTimeout(resolve, 2 * PRELOAD_AFTER_DRAW_MS)));
  expect(fetched).toEqual({ shell: 1, flows: 1 });
}, 30_000);
