import { describe, expect, it, vi } from "vitest";
import { saveRecoveryBundleFile, type SavePlatform } from "./recoveryFiles";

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
      loadFileWriter: async () => ({ writeTextFile: async (path, text) => void calls.push(`write ${path} ${text}`) }),
    },
    download: (name, blob) => void calls.push(`download ${name} ${blob.type}`),
    ...overrides,
  };
}

describe("saveRecoveryBundleFile", () => {
  it("in the desktop shell asks the host's dialog and writes the chosen path", async () => {
    const p = platform({ desktop: true });
    expect(await saveRecoveryBundleFile("{}", "moxary-recovery.json", p)).toEqual({ saved: true, method: "native-picker" });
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
