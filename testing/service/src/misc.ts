// Notification state, presence, safety tickets and calls (a media address and token are handed
// out; no media server runs).
import { createHmac } from "node:crypto";
import type { Caller } from "./accounts.ts";
import { base64url, objectHash, type Json } from "./canonical.ts";
import { badRequest, forbidden, notFound, obj, str, type Router } from "./http.ts";
import type { World } from "./model.ts";

export function miscRoutes(router: Router<Caller>, world: World): void {
  const visibleRooms = (accountId: string) =>
    [...world.dens.values()].filter((d) => d.members.has(accountId)).flatMap((d) => [...d.rooms.values()]);
  const directsOf = (accountId: string) => [...world.directs.values()].filter((c) => c.status === "accepted" && (c.requesterId === accountId || c.peerId === accountId));

  router.add("GET", "/api/v1/account/notifications", (req) => {
    const a = req.session.account;
    const unread: { resourceKind: string; resourceId: string; denId?: string; count: number }[] = [];
    const count = (id: string, messages: { senderAccountId: string }[]) =>
      messages.slice(a.readCounts.get(id) ?? 0).filter((m) => m.senderAccountId !== a.id).length;
    for (const r of visibleRooms(a.id)) {
      const n = count(r.id, r.messages);
      if (n) unread.push({ resourceKind: "room", resourceId: r.id, denId: r.denId, count: n });
    }
    for (const c of directsOf(a.id)) {
      const n = count(c.id, c.messages);
      if (n) unread.push({ resourceKind: "direct", resourceId: c.id, count: n });
    }
    return {
      unread, roomLevel: a.notify.roomLevel, directLevel: a.notify.directLevel,
      denOverrides: [...a.notify.denOverrides].map(([scopeId, level]) => ({ scopeId, level })),
      roomOverrides: [...a.notify.roomOverrides].map(([scopeId, level]) => ({ scopeId, level })),
    };
  });
  // The two defaults take no id; a Den or room setting names its Den or room and may fall back
  // ("inherit") to the setting above it, which removes the override.
  const NOTIFICATION_SCOPES: Record<string, { levels: string[]; withId: boolean }> = {
    rooms: { levels: ["all", "mentions", "none"], withId: false },
    directs: { levels: ["all", "none"], withId: false },
    den: { levels: ["inherit", "all", "mentions", "none"], withId: true },
    room: { levels: ["inherit", "all", "mentions", "none"], withId: true },
  };
  router.add("PUT", "/api/v1/account/notifications", (req) => {
    const a = req.session.account;
    const b = obj(req.body);
    const scope = str(b, "scope");
    const level = str(b, "level");
    const rule = Object.hasOwn(NOTIFICATION_SCOPES, scope) ? NOTIFICATION_SCOPES[scope] : undefined;
    if (!rule || !rule.levels.includes(level)) throw badRequest("Unknown notification scope or level");
    const hasId = b.scopeId !== undefined && b.scopeId !== null;
    if (hasId !== rule.withId) throw badRequest(rule.withId ? `A ${scope} setting names its ${scope} in scopeId` : `A ${scope} default takes no scopeId`);
    if (scope === "rooms") a.notify.roomLevel = level;
    else if (scope === "directs") a.notify.directLevel = level;
    else {
      const scopeId = str(b, "scopeId", { min: 1, max: 128 });
      const known = scope === "den" ? world.dens.get(scopeId)?.members.has(a.id) : visibleRooms(a.id).some((r) => r.id === scopeId);
      if (!known) throw notFound(`No such ${scope}`);
      const overrides = scope === "den" ? a.notify.denOverrides : a.notify.roomOverrides;
      if (level === "inherit") overrides.delete(scopeId);
      else overrides.set(scopeId, level);
    }
    return undefined;
  });
  router.add("POST", "/api/v1/account/notifications/read", (req) => {
    const a = req.session.account;
    const b = obj(req.body);
    const scope = str(b, "scope");
    if (!["room", "direct", "all"].includes(scope)) throw badRequest("scope must be room, direct or all");
    const id = typeof b.resourceId === "string" ? b.resourceId : undefined;
    const targets: { id: string; messages: unknown[] }[] = [
      ...(scope === "direct" ? [] : visibleRooms(a.id)),
      ...(scope === "room" ? [] : directsOf(a.id)),
    ];
    for (const t of targets) if (!id || t.id === id) a.readCounts.set(t.id, t.messages.length);
    return undefined;
  });

  router.add("POST", "/api/v1/presence/heartbeat", (req) => {
    const status = str(obj(req.body), "status");
    if (!["online", "idle", "dnd", "invisible"].includes(status)) throw badRequest("Unknown presence");
    const a = req.session.account;
    a.presence = status;
    a.presenceAt = world.now();
    return undefined;
  });

  const previews = world.table<{ accountId: string; request: Json }>("ticketPreviews");
  const tickets = world.table<{ accountId: string; previewHash: string; submitted: boolean }>("tickets");
  router.add("POST", "/api/v1/tickets/preview", (req) => {
    const b = obj(req.body);
    if (b.category !== "abuse_report") throw badRequest("Unknown disclosure category");
    const previewHash = objectHash({ request: b as Json, at: world.iso() });
    previews.set(previewHash, { accountId: req.session.account.id, request: b as Json });
    return {
      previewHash, manifestVersion: 1, purposes: ["safety_review"],
      concreteFields: Object.keys(obj(b.targetRefs, "targetRefs")).map((id) => ({ id, classification: "user_provided", purpose: "safety_review" })),
      legalHoldNotice: "Disclosed material may be retained while the report is reviewed.",
    };
  });
  router.add("POST", "/api/v1/tickets", (req) => {
    const previewHash = str(obj(req.body), "previewHash");
    const p = previews.get(previewHash);
    if (!p || p.accountId !== req.session.account.id) throw notFound("No such preview");
    const ticketId = world.uuid();
    tickets.set(ticketId, { accountId: p.accountId, previewHash, submitted: false });
    return { ticketId };
  });
  router.add("POST", "/api/v1/tickets/:ticketId/submit", (req) => {
    const t = tickets.get(req.params.ticketId);
    const b = obj(req.body);
    if (!t || t.accountId !== req.session.account.id) throw notFound("No such ticket");
    if (b.previewHash !== t.previewHash || b.disclosureAccepted !== true) throw badRequest("The disclosure must be accepted for this preview");
    t.submitted = true;
    return undefined;
  });

  // Calls: an access token in LiveKit's JWT form, signed with a per-run secret.
  const secret = world.opts.mediaSecret ?? world.secret(32);
  const calls = new Map<string, { roomId: string; participants: Set<string> }>();
  router.add("POST", "/api/v1/calls", (req) => {
    const roomId = str(obj(req.body), "roomId", { min: 1 });
    const room = world.rooms.get(roomId);
    const member = room && world.dens.get(room.denId)?.members.get(req.session.account.id);
    if (!room || !member) throw notFound("No such room");
    if (room.denied.has(member.accountId)) throw forbidden("You cannot access this room", "room_access_denied");
    let id = [...calls].find(([, c]) => c.roomId === roomId)?.[0];
    if (!id) calls.set((id = world.uuid()), { roomId, participants: new Set() });
    calls.get(id)!.participants.add(req.session.account.id);
    const now = Math.floor(world.now() / 1000);
    const part = (v: object) => base64url(Buffer.from(JSON.stringify(v)));
    const unsigned = `${part({ alg: "HS256", typ: "JWT" })}.${part({ iss: "moxary-double", sub: req.session.device.id, name: member.displayName, nbf: now, exp: now + 3600, video: { room: id, roomJoin: true, canPublish: true, canSubscribe: true } })}`;
    const sfuToken = `${unsigned}.${base64url(createHmac("sha256", secret).update(unsigned).digest())}`;
    return { call: { id }, e2eeRequired: true, sfuUrl: world.opts.sfuUrl ?? "ws://127.0.0.1:7880", sfuToken };
  });
  const leave = (end: boolean) => (req: { params: Record<string, string>; session: Caller }) => {
    const c = calls.get(req.params.callId);
    if (!c) throw notFound("No such call");
    c.participants.delete(req.session.account.id);
    if (end || c.participants.size === 0) calls.delete(req.params.callId);
    return undefined;
  };
  router.add("POST", "/api/v1/calls/:callId/leave", leave(false));
  router.add("POST", "/api/v1/calls/:callId/end", leave(true));
}
