import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";

/** Where the double lives, and the environment variable naming the run's manifest key file. */
export const DOUBLE_DIR = join(import.meta.dirname, "../../../../testing/service");
export const MANIFEST_KEY_FILE_ENV = "MOXARY_E2E_MANIFEST_KEY_FILE";

export interface ServiceDouble {
  /** "http://127.0.0.1:<port>" */
  url: string;
  manifestSigningKey: string;
  stop(): Promise<void>;
}

export interface DoubleOptions {
  /** The manifest key file; the run's shared one (the build's key) unless given. */
  keyFile?: string;
  /** Seconds a checkpoint may age (the double's default 3600). */
  maxCheckpointAgeSeconds?: number;
}

/**
 * Starts the service double on a free loopback port and waits for its first output
 * line ({"url","manifestSigningKey"}). Every double of one run shares the manifest key
 * that the test build was made with, so any of them can serve that build.
 */
export async function startServiceDouble(options: DoubleOptions = {}): Promise<ServiceDouble> {
  const keyFile = options.keyFile ?? process.env[MANIFEST_KEY_FILE_ENV];
  if (!keyFile) throw new Error(`${MANIFEST_KEY_FILE_ENV} is not set: run the tests through Playwright's global set-up`);
  const args = ["--import", "tsx", "src/main.ts", "--port", "0", "--manifest-key-file", keyFile];
  if (options.maxCheckpointAgeSeconds !== undefined) {
    args.push("--max-checkpoint-age", String(options.maxCheckpointAgeSeconds));
  }
  const child: ChildProcess = spawn(process.execPath, args, { cwd: DOUBLE_DIR, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  const first = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => resolve(line));
    child.once("exit", (code) => reject(new Error(`the service double exited (${code}) before it started`)));
    child.once("error", reject);
  });
  // Keep reading its output so that a full pipe never stalls it.
  child.stdout!.resume();
  const { url, manifestSigningKey } = JSON.parse(first) as { url: string; manifestSigningKey: string };
  return {
    url,
    manifestSigningKey,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
