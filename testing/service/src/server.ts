// The double's HTTP server and WebSocket: routes from every area, bearer-token sessions, the
// protocol-epoch gate, and one socket frame per change for each signed-in account.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket } from "ws";
import { accountRoutes, compareVersions, MINIMUM_CLIENT_VERSION, type Caller } from "./accounts.ts";
import { HttpError, obj, parseJsonBody, readBody, Router, send, sendError, str } from "./http.ts";
import { World, type WorldOptions } from "./model.ts";
import { openKeptWorld } from "./keptState.ts";
import { JOIN_PAGE_HEADERS, joinPage } from "./joinPage.ts";
import { denAdminRoutes } from "./denAdmin.ts";
import { denRoutes } from "./dens.ts";
import { policyRoutes } from "./policies.ts";
import { directRoutes } from "./direct.ts";
import { miscRoutes } from "./misc.ts";
import { transparencyRoutes } from "./transparency.ts";
import { setMessageFaults } from "./messageFaults.ts";

export interface RunningService {
  url: string;
  port: number;
  world: World;
  manifestSigningKey: string;
  close(): Promise<void>;
}

// Paths that answer without the protocol headers: the gate and the compatibility question itself.
const UNGATED = new Set(["/health", "/api/v1/client-compatibility"]);

export function buildRouter(world: World): Router<Caller> {
  const router = new Router<Caller>();
  accountRoutes(router, world);
  transparencyRoutes(router, world.log);
  // Development seeding, outside the API: an account from before account identities, so the
  // sign-in road of the legacy identity claim can be exercised.
  router.add("POST", "/dev/legacy-accounts", (req) => {
    const b = obj(req.body);
    try {
      return { accountId: world.addLegacyAccount(str(b, "email", { min: 3, max: 320 }), str(b, "password", { min: 1, max: 1024 }), str(b, "username", { optional: true, max: 32 }) || undefined).id };
    } catch (e) {
      throw new HttpError(409, "email_taken", (e as Error).message);
    }
  }, false);
  // A hostile service's message lists, switched by client tests (see messageFaults.ts).
  router.add("POST", "/dev/message-faults", (req) => {
    const stored = () => [...[...world.rooms.values()].flatMap((r) => r.messages), ...[...world.directs.values()].flatMap((c) => c.messages)];
    setMessageFaults(world.messageFaults, req.body, {
      message: (id) => stored().some((m) => m.id === id),
      account: (id) => world.accounts.has(id),
    });
    return undefined;
  }, false);
  denAdminRoutes(router, world);
  denRoutes(router, world);
  policyRoutes(router, world);
  directRoutes(router, world);
  miscRoutes(router, world);
  return router;
}

function protocolProblem(headers: Record<string, string | string[] | undefined>): HttpError | undefined {
  const epoch = headers["x-moxary-protocol-epoch"];
  const version = headers["x-moxary-client-version"];
  if (epoch !== "2" || typeof version !== "string" || compareVersions(version, MINIMUM_CLIENT_VERSION) < 0) {
    return new HttpError(426, "client_upgrade_required", "This client does not speak the service's protocol epoch", {
      protocolEpoch: 2, minimumClientVersion: MINIMUM_CLIENT_VERSION,
    });
  }
  return undefined;
}

export function authenticate(world: World, authorization: string | undefined): Caller {
  const m = /^Bearer (.+)$/.exec(authorization ?? "");
  const session = m ? world.sessions.get(m[1]) : undefined;
  const account = session && world.accounts.get(session.accountId);
  const device = account?.devices.get(session!.deviceId);
  if (!session || !account || !device || device.revoked) throw new HttpError(401, "unauthorized", "A valid session is required");
  return { session, account, device };
}

// With `stateFile` the world is read from that file (a damaged one is refused: StateFileError)
// and written back after every request that changed it, before the answer goes out (see
// StateKeeper for reads), and when the double stops.
// With `webClientUrl` the page an invite link opens (/join/<code>) also points to the web client.
export async function startService(opts: Partial<WorldOptions> & { port?: number; stateFile?: string; webClientUrl?: string } = {}): Promise<RunningService> {
  const webClientUrl = opts.webClientUrl === undefined ? undefined : new URL(opts.webClientUrl).href;
  const worldOptions = { now: () => Date.now(), ...opts };
  const keeper = opts.stateFile ? openKeptWorld(opts.stateFile, worldOptions) : undefined;
  const world = keeper?.world ?? new World(worldOptions);
  const keep = (method: string | undefined) => {
    try {
      if (method === "GET" || method === "HEAD") keeper?.saveAfterRead();
      else keeper?.save();
    } catch (e) {
      console.error(`service double: could not write its state to ${opts.stateFile}:`, e);
      throw new HttpError(500, "state_not_saved", "The service could not keep this change");
    }
  };
  const router = buildRouter(world);
  keeper?.settle();
  const tickets = new Map<string, { accountId: string; expiresAt: number }>();
  router.add("POST", "/api/v1/ws-ticket", (req) => {
    const ticket = world.secret(24);
    tickets.set(ticket, { accountId: req.session.account.id, expiresAt: world.now() + 60_000 });
    return { ticket };
  });

  const server: Server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (req.method === "OPTIONS") return send(res, 204);
      const join = /^\/join\/([^/]+)$/.exec(url.pathname);
      if (join) {
        if (req.method !== "GET" && req.method !== "HEAD") throw new HttpError(405, "method_not_allowed", "This method is not allowed here");
        const { status, html } = joinPage(world, join[1], webClientUrl);
        res.writeHead(status, JOIN_PAGE_HEADERS);
        res.end(req.method === "HEAD" ? undefined : html);
        return;
      }
      const found = router.match(req.method ?? "GET", url.pathname);
      if (found === undefined) throw new HttpError(404, "not_found", "No such endpoint");
      if (found === "method") throw new HttpError(405, "method_not_allowed", "This method is not allowed here");
      if (url.pathname.startsWith("/api/") && !UNGATED.has(url.pathname)) {
        const problem = protocolProblem(req.headers);
        if (problem) throw problem;
      }
      const session = found.route.auth ? authenticate(world, req.headers.authorization) : (undefined as unknown as Caller);
      const body = parseJsonBody(await readBody(req));
      const answer = await found.route.handler({ method: req.method!, path: url.pathname, params: found.params, query: url.searchParams, body, headers: req.headers, session });
      keep(req.method);
      send(res, answer === undefined ? 204 : 200, answer);
    } catch (caught) {
      let e = caught;
      // A refused request may have changed something on its way (a token handed out, say).
      if (!(e instanceof HttpError && e.code === "state_not_saved")) {
        try {
          keep(req.method);
        } catch (failed) {
          e = failed;
        }
      }
      if (e instanceof HttpError) sendError(res, e);
      else {
        console.error("service double: unexpected failure", e);
        sendError(res, new HttpError(500, "internal_error", "The service could not complete the request"));
      }
    }
  });

  // Node closes an idle kept-alive connection after 5 s by default; a client in the same busy
  // process may pick that socket for its next request just as it closes (ECONNRESET). Idle
  // connections stay open for the life of the double instead.
  server.keepAliveTimeout = 0;

  const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 });
  const sockets = new Map<string, Set<WebSocket>>();
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const t = tickets.get(url.searchParams.get("ticket") ?? "");
    if (url.pathname !== "/api/v1/ws" || !t || t.expiresAt < world.now() || url.searchParams.get("protocolEpoch") !== "2") {
      socket.end("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    tickets.delete(url.searchParams.get("ticket")!); // a ticket opens one socket
    wss.handleUpgrade(req, socket, head, (ws) => {
      const set = sockets.get(t.accountId) ?? new Set();
      sockets.set(t.accountId, set.add(ws));
      ws.on("close", () => set.delete(ws));
      ws.on("error", () => ws.close());
    });
  });
  world.onChange((accountId, change) => {
    for (const ws of sockets.get(accountId) ?? []) if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(change));
  });

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port ?? 0, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    world,
    manifestSigningKey: world.log.manifestKey.publicKey,
    close: () =>
      new Promise<void>((resolve) => {
        for (const set of sockets.values()) for (const ws of set) ws.terminate();
        wss.close();
        server.closeAllConnections();
        server.close(() => {
          try {
            keeper?.save();
          } catch (e) {
            console.error(`service double: could not write its state to ${opts.stateFile}:`, e);
          }
          resolve();
        });
      }),
  };
}
