import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { build } from "vite";
import { MANIFEST_KEY_FILE_ENV, startServiceDouble } from "./harness/serviceDouble";

export const E2E_DIST_ENV = "MOXARY_E2E_DIST";
/** The text whose message this build fails to draw (`VITE_TEST_UNDRAWABLE_TEXT`), for the failure journeys. */
export const UNDRAWABLE_TEXT = "This test build cannot draw this message.";

/**
 * Builds the client once per run for the browser tests, with its API base set
 * to "/" so the built page asks its own origin: the test server that serves the
 * files then also plays the service ("/health", the compatibility question).
 * The production build in dist/ keeps the real service address and is left as
 * it is. Each run builds into a fresh temporary folder, so runs started at the
 * same time never share one.
 *
 * The build also carries the manifest signing key of the run's service doubles
 * (tests/e2e/harness/): one key file is made here, every double of the run is
 * started with it, and journeys serve this same build with the service paths
 * forwarded to their double.
 */
export default async function globalSetup(): Promise<() => Promise<void>> {
  const outDir = await mkdtemp(join(tmpdir(), "moxary-e2e-dist-"));
  const root = join(import.meta.dirname, "../..");
  // The double creates the key file on its first start and keeps the key in it.
  const keyFile = join(outDir, "..", `${basename(outDir)}-manifest-key.pem`);
  const first = await startServiceDouble({ keyFile });
  await first.stop();
  process.env[MANIFEST_KEY_FILE_ENV] = keyFile;
  const previous = process.env.VITE_API_BASE_URL;
  const previousKey = process.env.VITE_MANIFEST_SIGNING_KEY;
  process.env.VITE_API_BASE_URL = "/";
  process.env.VITE_MANIFEST_SIGNING_KEY = first.manifestSigningKey;
  process.env.VITE_TEST_UNDRAWABLE_TEXT = UNDRAWABLE_TEXT;
  try {
    await build({
      root,
      configFile: join(root, "vite.config.ts"),
      logLevel: "warn",
      build: { outDir, emptyOutDir: true },
    });
  } finally {
    if (previous === undefined) delete process.env.VITE_API_BASE_URL;
    else process.env.VITE_API_BASE_URL = previous;
    if (previousKey === undefined) delete process.env.VITE_MANIFEST_SIGNING_KEY;
    else process.env.VITE_MANIFEST_SIGNING_KEY = previousKey;
    delete process.env.VITE_TEST_UNDRAWABLE_TEXT;
  }
  process.env[E2E_DIST_ENV] = outDir;
  return async () => {
    await rm(outDir, { recursive: true, force: true });
    await rm(keyFile, { force: true });
  };
}
