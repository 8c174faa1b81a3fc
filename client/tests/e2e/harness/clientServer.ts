import { createServer, request, type IncomingMessage, type Server } from "node:http";
import { connect, type AddressInfo, type Socket } from "node:net";
import { sendDistFile } from "../distServer";

// The test build's API base is the page's own origin ("/"), so the server that
// serves its files forwards the service's paths (HTTP and the socket) to a service
// double: to the page, the double and the files are one origin, as the desktop
// window's policy (connect-src 'self') expects.

export interface ClientServer {
  /** The page origin, "http://127.0.0.1:<port>". */
  origin: string;
  close(): Promise<void>;
}

function isServicePath(path: string): boolean {
  // Invite links too: the build's web address is this origin, and the double answers /join/<code>.
  return path === "/health" || path.startsWith("/api/") || path.startsWith("/join/");
}

function forward(req: IncomingMessage, res: import("node:http").ServerResponse, target: URL): void {
  const upstream = request(
    {
      host: target.hostname,
      port: target.port,
      method: req.method,
      path: req.url,
      headers: { ...req.headers, host: target.host },
    },
    (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    },
  );
  upstream.on("error", () => {
    if (!res.headersSent) res.writeHead(502, { "content-type": "text/plain" });
    res.end("service double unreachable");
  });
  req.pipe(upstream);
}

/** Replays the socket's upgrade request to the double and joins the two connections. */
function forwardUpgrade(req: IncomingMessage, socket: Socket, head: Buffer, target: URL, open: Set<Socket>): void {
  const upstream = connect(Number(target.port), target.hostname, () => {
    const lines = [`${req.method} ${req.url} HTTP/1.1`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = req.rawHeaders[i]!;
      lines.push(`${name}: ${name.toLowerCase() === "host" ? target.host : req.rawHeaders[i + 1]}`);
    }
    upstream.write(`${lines.join("\r\n")}\r\n\r\n`);
    if (head.length > 0) upstream.write(head);
    socket.pipe(upstream).pipe(socket);
  });
  open.add(upstream);
  open.add(socket);
  const drop = () => {
    upstream.destroy();
    socket.destroy();
    open.delete(upstream);
    open.delete(socket);
  };
  upstream.on("error", drop).on("close", drop);
  socket.on("error", drop).on("close", drop);
}

/** Serves the test build on loopback with the service paths forwarded to `serviceUrl`. */
export async function serveClient(serviceUrl: string): Promise<ClientServer> {
  const target = new URL(serviceUrl);
  const sockets = new Set<Socket>();
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://loopback").pathname;
    if (isServicePath(path)) forward(req, res, target);
    else void sendDistFile(path, res);
  });
  server.on("upgrade", (req, socket, head) => forwardUpgrade(req, socket as Socket, head, target, sockets));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
