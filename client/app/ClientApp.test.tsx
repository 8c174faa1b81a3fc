// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Suspense, useContext } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { ClientApp } from "./ClientApp";
import { LAZY_PIECES, LazyPiecesContext } from "../views/lazyPieces";
import { loadSignedInClient } from "./lazyShell";
import { FakeHost } from "../security/testing/fakeHostBridge";

const vault = vi.hoisted(() => ({ close: vi.fn(async () => undefined) }));
vi.mock(import("../security/secureVault"), async (importOriginal) => ({
  ...(await importOriginal()),
  closeSecureVault: vault.close,
}));

// Counts the times the signed-in shell's and the session flows' modules are fetched (a
// factory runs once per import).
const shell = vi.hoisted(() => ({ fetched: 0, flows: 0 }));
vi.mock("./AppShell", () => {
  shell.fetched += 1;
  return { AppShell: () => <p>shell</p> };
});
vi.mock("./sessionFlows", async (importOriginal) => {
  shell.flows += 1;
  return await importOriginal();
});

afterEach(cleanup);

it("tearing the client down closes the vault", () => {
  const { unmount } = render(<ClientApp serverOnline />);
  expect(vault.close).not.toHaveBeenCalled();
  unmount();
  expect(vault.close).toHaveBeenCalledTimes(1);
});

it("the call panel arrives through its own module on first render", async () => {
  function Room() {
    const { LazyCallPanel } = useContext(LazyPiecesContext);
    return (
      <Suspense fallback={<p>Loading call…</p>}>
        <LazyCallPanel token="t" room={{ id: "r1", name: "general" }} roomKey={new Uint8Array(32)} onClose={() => undefined} />
      </Suspense>
    );
  }
  render(<Room />);
  expect(screen.getByText("Loading call…")).toBeTruthy();
  // The first import of the call module transforms the media library, which takes seconds on a busy machine.
  expect(await screen.findByRole("dialog", { name: "Call in general" }, { timeout: 20_000 })).toBeTruthy();
});

it("the other pieces load their modules on demand", async () => {
  const [decoder, dialog, writer] = await act(() =>
    Promise.all([LAZY_PIECES.loadQrDecoder(), LAZY_PIECES.loadSaveDialog(), LAZY_PIECES.loadFileWriter()]),
  );
  expect(typeof decoder).toBe("function");
  expect(typeof dialog.showSaveDialog).toBe("function");
  expect(typeof writer.writeFile).toBe("function");
});

it("the signed-in shell and the session flows are not in the signed-out page: typing fetches them, once", async () => {
  render(<ClientApp serverOnline />);
  // Drawing the sign-in page fetches nothing at once.
  expect(shell).toEqual({ fetched: 0, flows: 0 });
  const fields = await screen.findAllByRole("textbox");
  fireEvent.input(fields[0]!, { target: { value: "a" } });
  await waitFor(() => expect(shell).toEqual({ fetched: 1, flows: 1 }));
  fireEvent.input(fields[0]!, { target: { value: "ab" } });
  fireEvent.pointerDown(fields[0]!);
  const { default: SignedIn } = await act(() => loadSignedInClient());
  expect(typeof SignedIn).toBe("function");
  await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(shell).toEqual({ fetched: 1, flows: 1 });
});

it("in the desktop window, typing on the sign-in page also asks the host where the vault files live", async () => {
  const host = new FakeHost();
  host.install();
  try {
    render(<ClientApp serverOnline />);
    const fields = await screen.findAllByRole("textbox");
    fireEvent.input(fields[0]!, { target: { value: "a" } });
    await waitFor(() => expect(host.count("plugin:path|resolve_directory")).toBe(1), { timeout: 5000 });
    fireEvent.input(fields[0]!, { target: { value: "ab" } });
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(host.calls.map((call) => call.cmd)).toEqual(["plugin:path|resolve_directory"]);
  } finally {
    FakeHost.uninstall();
  }
});
