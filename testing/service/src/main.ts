// Starts the service double. The first line on standard output is one JSON object with the base
// URL and the manifest signing key, for scripts; the lines after it are for people.
//   npm start -- [--port N] [--manifest-key-file PATH] [--state-file PATH] [--web-client-url URL]
//                [--max-checkpoint-age SECONDS] [--legacy-account EMAIL:PASSWORD ...]
// Environment: MOXARY_DOUBLE_PORT, MOXARY_DOUBLE_MANIFEST_KEY_FILE, MOXARY_DOUBLE_STATE_FILE,
// MOXARY_DOUBLE_WEB_CLIENT_URL, MOXARY_DOUBLE_SFU_URL, MOXARY_DOUBLE_LEGACY_ACCOUNTS
// (EMAIL:PASSWORD pairs separated by commas).
// With a state file it starts from the state kept there and keeps every change in it; without
// one it starts empty and forgets everything when it stops.
import { StateFileError } from "./keptState.ts";
import { startService } from "./server.ts";
import { loadOrCreateKeyFile } from "./transparency.ts";

function option(name: string, env: string): string | undefined {
  const i = process.argv.indexOf(`--${name}`);
  if (i >= 0 && i + 1 < process.argv.length) return process.argv[i + 1];
  return process.env[env];
}

const port = Number(option("port", "MOXARY_DOUBLE_PORT") ?? "0");
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error("service double: --port must be 0 (any free port) or a port number");
  process.exit(2);
}
const keyFile = option("manifest-key-file", "MOXARY_DOUBLE_MANIFEST_KEY_FILE");
const maxAge = Number(option("max-checkpoint-age", "MOXARY_DOUBLE_MAX_CHECKPOINT_AGE") ?? "3600");

const stateFile = option("state-file", "MOXARY_DOUBLE_STATE_FILE");
// Where the web client is served (`make web`), for the page an invite link opens.
const webClientUrl = option("web-client-url", "MOXARY_DOUBLE_WEB_CLIENT_URL");
if (webClientUrl !== undefined && !/^https?:$/.test(URL.canParse(webClientUrl) ? new URL(webClientUrl).protocol : "")) {
  console.error("service double: --web-client-url must be an http:// or https:// address");
  process.exit(2);
}

let service: Awaited<ReturnType<typeof startService>>;
try {
  service = await startService({
    port,
    manifestKey: keyFile ? loadOrCreateKeyFile(keyFile) : undefined,
    maxCheckpointAgeSeconds: maxAge,
    sfuUrl: process.env.MOXARY_DOUBLE_SFU_URL,
    stateFile,
    webClientUrl,
  });
} catch (e) {
  if (!(e instanceof StateFileError)) throw e;
  console.error(`service double: ${e.message}.`);
  console.error("service double: it was left as it is. Move it away (or delete it) to start from nothing; under `make run`, `make run-fresh` does that.");
  process.exit(1);
}
// Accounts from before account identities, to sign in to the legacy identity claim.
const legacy = [
  ...process.argv.flatMap((a, i) => (a === "--legacy-account" && process.argv[i + 1] ? [process.argv[i + 1]] : [])),
  ...(process.env.MOXARY_DOUBLE_LEGACY_ACCOUNTS ?? "").split(",").filter(Boolean),
];
for (const pair of legacy) {
  const at = pair.indexOf(":");
  if (at < 1) {
    console.error("service double: --legacy-account takes EMAIL:PASSWORD");
    process.exit(2);
  }
  const email = pair.slice(0, at);
  // A kept state may hold it already (as it was seeded, or since claimed).
  const key = email.trim().toLowerCase();
  if (service.world.legacyAccounts.has(key) || service.world.accountsByEmail.has(key)) continue;
  service.world.addLegacyAccount(email, pair.slice(at + 1));
}
process.stdout.write(JSON.stringify({ url: service.url, manifestSigningKey: service.manifestSigningKey }) + "\n");
console.log(`Moxary service double listening on ${service.url}`);
console.log(`Manifest signing key: ${service.manifestSigningKey}`);

for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => {
    void service.close().then(() => process.exit(0));
  });
}
