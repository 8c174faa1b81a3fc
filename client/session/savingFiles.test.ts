// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { dataUrlBytes, saveDesktopDownloads, saveJsonFile, saveRecoveryBundleFile, saveTextFile, type SavePlatform } from "./savingFiles";

function platform(overrides: Partial<SavePlatform>): SavePlatform & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    desktop: false,
    userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
    pieces: {
      loadSaveDialog: async () => ({
        showSaveDialog: async (options) => {
          calls.push(`dialog ${JSON.stringify(options)}`);
          return "/home/u/bundle.json";
        },
      }),
      loadFileWriter: async () => ({ writeFile: async (path, text) => void calls.push(`write ${path} ${String(text)}`) }),
    },
    download: (name, blob) => void calls.push(`download ${name} ${blob.type}`),
    ...overrides,
  };
}

describe("saveRecoveryBundleFile", () => {
  it("in the desktop shell asks the host's dialog and writes the chosen path", async () => {
    const p = platform({ desktop: true });
    expect(await saveRecoveryBundleFile("{}", "moxary-recovery.json", p)).toEqual({ saved: true, method: "native-picker", fileName: "bundle.json" });
    expect(p.calls).toEqual([
      'dialog {"title":"Save Moxary recovery bundle","defaultPath":"moxary-recovery.json","filters":[{"name":"Moxary recovery bundle","extensions":["json"]}]}',
      "write /home/u/bundle.json {}",
    ]);
  });

  it("a cancelled desktop dialog writes nothing", async () => {
    const p = platform({ desktop: true });
    p.pieces = { ...p.pieces, loadSaveDialog: async () => ({ showSaveDialog: async () => null }) };
    expect(await saveRecoveryBundleFile("{}", "b.json", p)).toEqual({ saved: false });
    expect(p.calls).toEqual([]);
  });

  it("a mobile desktop shell filters by media type", async () => {
    const p = platform({ desktop: true, userAgent: "Mozilla/5.0 (iPad)" });
    await saveRecoveryBundleFile("{}", "b.json", p);
    expect(p.calls[0]).toContain('"extensions":["application/json"]');
  });

  it("in a browser with a save picker writes the chosen file; a cancel is no failure, other errors pass", async () => {
    const written: string[] = [];
    const picker = vi.fn(async () => ({
      createWritable: async () => ({ write: async (text: string) => void written.push(text), close: async () => void written.push("closed") }),
    }));
    const p = platform({ picker });
    expect(await saveRecoveryBundleFile("{}", "b.json", p)).toEqual({ saved: true, method: "browser-picker" });
    expect(picker).toHaveBeenCalledWith({
      suggestedName: "b.json",
      types: [{ description: "Moxary recovery bundle", accept: { "application/json": [".json"] } }],
    });
    expect(written).toEqual(["{}", "closed"]);

    p.picker = async () => {
      throw new DOMException("The user aborted a request.", "AbortError");
    };
    expect(await saveRecoveryBundleFile("{}", "b.json", p)).toEqual({ saved: false });
    p.picker = async () => {
      throw new DOMException("Disk full", "QuotaExceededError");
    };
    await expect(saveRecoveryBundleFile("{}", "b.json", p)).rejects.toThrow("Disk full");
    expect(p.calls).toEqual([]);
  });

  it("otherwise offers a JSON download", async () => {
    const p = platform({});
    expect(await saveRecoveryBundleFile("{}", "b.json", p)).toEqual({ saved: true, method: "browser-download" });
    expect(p.calls).toEqual(["download b.json application/json"]);
  });
});

describe("every other download", () => {
  it.each([
    ["the Den Recovery Secret", (p: SavePlatform) => saveTextFile("moxary-den-recovery-secret.txt", "words", "Save Den Recovery Secret", p),
      '{"title":"Save Den Recovery Secret","defaultPath":"moxary-den-recovery-secret.txt","filters":[{"name":"Text file","extensions":["txt"]}]}',
      "text/plain;charset=utf-8"],
    ["a JSON file", (p: SavePlatform) => saveJsonFile("den.json", "{}", "Save Den template", p),
      '{"title":"Save Den template","defaultPath":"den.json","filters":[{"name":"JSON file","extensions":["json"]}]}',
      "application/json"],
  ])("%s: the desktop dialog and write, a cancel writing nothing, else a download", async (_, save, dialog, type) => {
    const desktop = platform({ desktop: true });
    expect(await save(desktop)).toEqual({ saved: true, method: "native-picker", fileName: "bundle.json" });
    expect(desktop.calls[0]).toBe(`dialog ${dialog}`);
    expect(desktop.calls[1]).toMatch(/^write \/home\/u\/bundle.json /);

    const cancelled = platform({ desktop: true });
    cancelled.pieces = { ...cancelled.pieces, loadSaveDialog: async () => ({ showSaveDialog: async () => null }) };
    expect(await save(cancelled)).toEqual({ saved: false });
    expect(cancelled.calls).toEqual([]);

    const browser = platform({});
    expect(await save(browser)).toEqual({ saved: true, method: "browser-download" });
    expect(browser.calls[0]).toBe(`download ${browser.calls[0]!.split(" ")[1]} ${type}`);
  });

  it("a failed desktop write rejects with the host's text", async () => {
    const p = platform({ desktop: true });
    p.pieces = { ...p.pieces, loadFileWriter: async () => ({ writeFile: async () => Promise.reject("failed to write /x: Permission denied") }) };
    await expect(saveTextFile("a.txt", "t", "Save", p)).rejects.toBe("failed to write /x: Permission denied");
  });
});

describe("attachment links in the desktop window", () => {
  function link(href: string, name: string): HTMLAnchorElement {
    const a = document.createElement("a");
    a.href = href;
    a.download = name;
    a.append(document.createElement("span"));
    document.body.append(a);
    return a;
  }

  it.each([
    ["saved", "/home/u/cat.png", null, "cat.png saved."],
    ["saved under another name", "/home/u/Pictures/kitten.png", null, "kitten.png saved."],
    ["cancelled", null, null, "cat.png was not saved."],
    ["failed", "/home/u/cat.png", "failed to write /home/u/cat.png: No space left on device", "failed to write /home/u/cat.png: No space left on device"],
  ])("a click saves the bytes through the host: %s", async (_, chosen, failure, text) => {
    const written: Array<[string, unknown]> = [];
    const reports: string[] = [];
    const p = platform({ desktop: true });
    p.pieces = {
      loadSaveDialog: async () => ({ showSaveDialog: async () => chosen }),
      loadFileWriter: async () => ({
        writeFile: async (path, contents) => {
          if (failure) throw failure;
          written.push([path, contents]);
        },
      }),
    };
    const stop = saveDesktopDownloads((t) => reports.push(t), p);
    const a = link("data:image/png;base64,AAEC/w==", "cat.png");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    a.firstElementChild!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(reports).toEqual([text]));
    expect(written).toEqual(chosen && !failure ? [[chosen, Uint8Array.from([0, 1, 2, 255])]] : []);
    stop();
    a.remove();
  });

  it("outside the desktop window links download as the browser does", () => {
    const stop = saveDesktopDownloads(() => undefined, platform({}));
    const a = link("data:text/plain,hi", "a.txt");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    a.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(false);
    stop();
    a.remove();
  });

  it.each([
    ["data:application/octet-stream;base64,AAEC/w==", [0, 1, 2, 255]],
    ["data:text/plain,caf%C3%A9", [99, 97, 102, 195, 169]],
    ["data:;base64,@@@", null],
    ["https://example.test/a", null],
  ])("reads the bytes of %s", (address, bytes) => {
    const read = dataUrlBytes(address);
    expect(read === null ? null : [...read]).toEqual(bytes);
  });
});
