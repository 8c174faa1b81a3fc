import { createServer, type Server, type ServerResponse } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";

// Serves the client on loopback, the way a browser deployment would: files by
// path, the entry page for any route without a file extension, and the desktop
// window's content security policy on every page, so an inline script or a font
// from elsewhere would be refused here exactly as it would be there.
//
// The files are the test build (tests/e2e/globalSetup.ts), whose API base is the
// page's own origin, so this server also answers the start-up gate's two
// questions: healthy and compatible unless a test changes `service`.
export const distDir = join(import.meta.dirname, "../../dist");
const servedDir = process.env.MOXARY_E2E_DIST ?? distDir;

export const DESKTOP_POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "worker-src 'self' blob:",
  "script-src 'self' 'wasm-unsafe-eval'",
  "connect-src 'self'",
  "frame-ancestors 'none'",
  "base-uri 'self'",
  "form-action 'self'",
  "object-src 'none'",
].join("; ");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".webmanifest": "application/manifest+json",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".wasm": "application/wasm",
};

/** A scripted answer of the service: a status with an optional JSON body, or none at all yet. */
export type ServiceAnswer = { status: number; body?: unknown } | "hold";

export interface ServiceScript {
  health: ServiceAnswer;
  compatibility: ServiceAnswer;
}

export const COMPATIBLE = {
  status: 200,
  body: { protocolEpoch: 2, minimumClientVersion: "0.1.0", serverVersion: "test", compatible: true, resetRequired: false },
} as const;

const SERVICE_PATHS: Record<string, keyof ServiceScript> = {
  "/health": "health",
  "/api/v1/client-compatibility": "compatibility",
};

export interface DistServer {
  origin: string;
  /** Every path asked of the server, in order. */
  requests: string[];
  /** What the service answers; tests may switch it at any time. */
  service: ServiceScript;
  close(): Promise<void>;
}

/** Answers a path with the test build's file, or the entry page for a route without an extension. */
export async function sendDistFile(path: string, res: ServerResponse): Promise<void> {
  const relative = normalize(decodeURIComponent(path)).replace(/^(\.\.[/\\])+/, "").replace(/^\/+/, "");
  const file = relative === "" || extname(relative) === "" ? "index.html" : relative;
  try {
    const body = await readFile(join(servedDir, file));
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": type, "cache-control": "no-cache" };
    if (file.endsWith(".html")) headers["content-security-policy"] = DESKTOP_POLICY;
    res.writeHead(200, headers).end(body);
  } catch {
    res.writeHead(404, { "content-type": "text/plain" }).end("not found");
  }
}

export async function serveDist(): Promise<DistServer> {
  const requests: string[] = [];
  const service: ServiceScript = { health: { status: 200, body: { status: "ok" } }, compatibility: COMPATIBLE };
  const server: Server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://loopback").pathname;
    requests.push(path);
    const endpoint = SERVICE_PATHS[path];
    if (endpoint) {
      const answer = service[endpoint];
      // A held answer never comes; close() ends the connection.
      if (answer === "hold") return;
      const headers = { "content-type": "application/json", "cache-control": "no-store" };
      res.writeHead(answer.status, headers).end(answer.body === undefined ? "" : JSON.stringify(answer.body));
      return;
    }
    await sendDistFile(path, res);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    service,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
