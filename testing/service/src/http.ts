// The HTTP side: a route table, the service's error shape {code, message}, JSON bodies, CORS for
// the browser deployment and the protocol-epoch check every API request passes.
import type { IncomingMessage, ServerResponse } from "node:http";

export class HttpError extends Error {
  constructor(readonly status: number, readonly code: string, message: string, readonly extra: Record<string, unknown> = {}) {
    super(message);
  }
}

export const badRequest = (message: string, code = "invalid_request") => new HttpError(400, code, message);
export const notFound = (message = "Not found") => new HttpError(404, "not_found", message);
export const forbidden = (message: string, code = "forbidden") => new HttpError(403, code, message);
export const conflict = (message: string, code = "conflict") => new HttpError(409, code, message);

export interface Request<S> {
  method: string;
  path: string;
  params: Record<string, string>;
  query: URLSearchParams;
  body: unknown;
  headers: IncomingMessage["headers"];
  session: S; // only for routes that take a token
}

export type Handler<S> = (req: Request<S>) => unknown | Promise<unknown>;

interface Route<S> {
  method: string;
  parts: string[];
  handler: Handler<S>;
  auth: boolean;
}

export const MAX_BODY_BYTES = 16 * 1024 * 1024;

export class Router<S> {
  private readonly routes: Route<S>[] = [];

  // `auth` routes get the session of their bearer token, or answer 401 without calling the handler.
  add(method: string, pattern: string, handler: Handler<S>, auth = true): void {
    this.routes.push({ method, parts: pattern.split("/"), handler, auth });
  }

  match(method: string, path: string): { route: Route<S>; params: Record<string, string> } | "method" | undefined {
    const parts = path.split("/");
    let pathMatched = false;
    for (const route of this.routes) {
      if (route.parts.length !== parts.length) continue;
      const params: Record<string, string> = {};
      let ok = true;
      for (let i = 0; i < parts.length && ok; i++) {
        const p = route.parts[i];
        if (p.startsWith(":")) {
          if (!parts[i]) ok = false;
          else {
            try {
              params[p.slice(1)] = decodeURIComponent(parts[i]);
            } catch {
              ok = false;
            }
          }
        } else if (p !== parts[i]) ok = false;
      }
      if (!ok) continue;
      pathMatched = true;
      if (route.method === method) return { route, params };
    }
    return pathMatched ? "method" : undefined;
  }
}

// An oversized body is read to its end (up to a hard cap) but not kept, so the 413 answer reaches
// a client that is still sending; destroying the socket at once would reset the connection first.
const DRAIN_CAP_BYTES = 4 * MAX_BODY_BYTES;

export function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on("data", (c: Buffer) => {
      size += c.length;
      if (size <= MAX_BODY_BYTES) chunks.push(c);
      else if (size > DRAIN_CAP_BYTES) req.destroy();
    });
    req.on("end", () => {
      if (size > MAX_BODY_BYTES) reject(new HttpError(413, "payload_too_large", "The request body is too large"));
      else resolve(Buffer.concat(chunks));
    });
    req.on("error", reject);
  });
}

export function parseJsonBody(raw: Buffer): unknown {
  if (raw.length === 0) return undefined;
  try {
    return JSON.parse(raw.toString("utf8"));
  } catch {
    throw badRequest("The request body is not valid JSON", "invalid_json");
  }
}

const CORS_HEADERS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
  "Access-Control-Allow-Headers": "Content-Type, Authorization, X-Moxary-Protocol-Epoch, X-Moxary-Client-Version",
  "Access-Control-Max-Age": "600",
};

export function send(res: ServerResponse, status: number, body?: unknown): void {
  const headers: Record<string, string> = { ...CORS_HEADERS, "Cache-Control": "no-store" };
  if (status === 204 || body === undefined) {
    res.writeHead(status === 200 && body === undefined ? 204 : status, headers);
    res.end();
    return;
  }
  headers["Content-Type"] = "application/json";
  res.writeHead(status, headers);
  res.end(JSON.stringify(body));
}

export function sendError(res: ServerResponse, e: HttpError): void {
  send(res, e.status, { code: e.code, message: e.message, ...e.extra });
}

// Request checking helpers: what the service accepts of a body member.
export function obj(v: unknown, what = "The request body"): Record<string, unknown> {
  if (typeof v !== "object" || v === null || Array.isArray(v)) throw badRequest(`${what} must be a JSON object`);
  return v as Record<string, unknown>;
}

// A member's name as a person reads it in a refusal: "displayName" is "The display name".
const field = (key: string) => `The ${key.replace(/[A-Z]/g, (c) => ` ${c.toLowerCase()}`)}`;

export function str(o: Record<string, unknown>, key: string, opts: { min?: number; max?: number; optional?: boolean } = {}): string {
  const v = o[key];
  if ((v === undefined || v === null) && opts.optional) return "";
  if (typeof v !== "string") throw badRequest(`${field(key)} must be text.`);
  const [min, max] = [opts.min ?? 0, opts.max ?? 4096];
  if (v.length < min || v.length > max) {
    throw badRequest(`${field(key)} must be ${min > 0 ? `${min} to ${max}` : `at most ${max}`} characters.`);
  }
  return v;
}

export function bool(o: Record<string, unknown>, key: string): boolean {
  if (typeof o[key] !== "boolean") throw badRequest(`${key} must be true or false`);
  return o[key] as boolean;
}

export function int(o: Record<string, unknown>, key: string, min: number, max: number): number {
  const v = o[key];
  if (typeof v !== "number" || !Number.isSafeInteger(v) || v < min || v > max) {
    throw badRequest(`${field(key)} must be a whole number from ${min.toLocaleString("en")} to ${max.toLocaleString("en")}.`);
  }
  return v;
}
