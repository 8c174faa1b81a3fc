import { createHmac } from "node:crypto";
import { expect, type Page } from "@playwright/test";

/**
 * Watches the page's own requests to the service and keeps the newest bearer token, so a
 * test can act as the signed-in user over HTTP (enable two-factor, create a QR code)
 * without the page exposing anything. Start it before the user signs in.
 */
export function watchSessionToken(page: Page): () => Promise<string> {
  let token = "";
  page.on("request", (request) => {
    const header = request.headers()["authorization"];
    if (header?.startsWith("Bearer ")) token = header.slice("Bearer ".length);
  });
  // A signed-in page sends its first authenticated requests right after it draws.
  return async () => {
    await expect.poll(() => token, { message: "the page sends an authenticated request" }).not.toBe("");
    return token;
  };
}

/** One request to the double as the client sends it (protocol headers, JSON, optional token). */
export async function serviceRequest<T>(
  serviceUrl: string,
  method: string,
  path: string,
  options: { token?: string; body?: unknown } = {},
): Promise<T> {
  const headers: Record<string, string> = {
    "content-type": "application/json",
    "x-moxary-protocol-epoch": "2",
    "x-moxary-client-version": "0.1.0",
  };
  if (options.token) headers.authorization = `Bearer ${options.token}`;
  const response = await fetch(`${serviceUrl}${path}`, {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return (text === "" ? undefined : JSON.parse(text)) as T;
}

function base32Bytes(secret: string): Buffer {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const ch of secret.replace(/=+$/, "").toUpperCase()) bits += alphabet.indexOf(ch).toString(2).padStart(5, "0");
  const bytes: number[] = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

/** The authenticator code of a base32 secret now (RFC 6238: SHA-1, 30 s, six digits). */
export function authenticatorCode(secret: string, at = Date.now()): string {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30_000)));
  const mac = createHmac("sha1", base32Bytes(secret)).update(counter).digest();
  const offset = mac[mac.length - 1]! & 0x0f;
  return ((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).toString().padStart(6, "0");
}

/** Turns two-factor sign-in on for the signed-in account; answers its secret. */
export async function enableTwoFactor(serviceUrl: string, token: string): Promise<string> {
  const { secret } = await serviceRequest<{ secret: string }>(serviceUrl, "POST", "/api/v1/account/2fa/setup", { token });
  await serviceRequest(serviceUrl, "POST", "/api/v1/account/2fa/enable", { token, body: { code: authenticatorCode(secret) } });
  return secret;
}
