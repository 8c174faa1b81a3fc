// Den administration besides governance: discovery (listing, search, settings and the open join,
// which asks for admission), user groups and members' groups, timeouts and bots.
import { createHash } from "node:crypto";
import type { Caller } from "./accounts.ts";
import { denAccess, outranks, type Role } from "./denAccess.ts";
import { badRequest, bool, conflict, forbidden, int, notFound, obj, str, type Router } from "./http.ts";
import type { Den, Member, World } from "./model.ts";
import { importPublicKey } from "./p256.ts";

export const TIMEOUT_MINUTES = [10, 60, 1440, 10080, 40320];
export const BOT_CAPABILITIES = ["read_messages", "send_messages"];

const codePoints = (s: string) => [...s].length;

export function denAdminRoutes(router: Router<Caller>, world: World): void {
  const { den, membership, denView, audit, memberIds, recordAdmissionRequest } = denAccess(world);
  const identityAdmission = (d: Den) => (d.policy.policy.payload.controls as Record<string, string>).identityAdmission;
  const head = (d: Den) => world.head(d);
  const denAs = (req: { params: Record<string, string>; session: Caller }, min: Role) => {
    const d = den(req.params.denId);
    membership(d, req.session.account.id, min);
    return d;
  };
  // A change members see in their lists: logged for the audit and sent to every member.
  const membersChanged = (d: Den, action: string, targetType: string, targetId: string) => {
    audit(d, action, targetType, targetId);
    world.notify(memberIds(d), { type: "members", id: d.id });
  };

  // Discovery: only published Dens, matched on name and description, never room names.
  router.add("GET", "/api/v1/dens/discover", (req) => {
    const search = (req.query.get("search") ?? "").trim().replace(/\s+/g, " ");
    if (codePoints(search) < 3 || codePoints(search) > 64) throw badRequest("Discovery search must be 3–64 characters", "invalid_search");
    const wanted = search.toLocaleLowerCase();
    const me = req.session.account.id;
    return [...world.dens.values()]
      .filter((d) => d.discoverable && !d.bans.has(me) && `${d.name}\n${d.description}`.toLocaleLowerCase().includes(wanted))
      .sort((x, y) => y.members.size - x.members.size || x.name.localeCompare(y.name))
      .map((d) => ({
        id: d.id, name: d.name, description: d.description, iconDataUrl: d.iconDataUrl, memberCount: d.members.size, joinPolicy: d.joinPolicy,
        governed: true, governanceHead: head(d).eventHash, governanceSequence: head(d).event.payload.sequence, identityAdmission: identityAdmission(d),
      }));
  });
  const discoveryView = (d: Den) => ({ discoverable: d.discoverable, joinPolicy: d.joinPolicy });
  router.add("GET", "/api/v1/dens/:denId/discovery", (req) => {
    const d = denAs(req, "administrator");
    return discoveryView(d);
  });
  router.add("PATCH", "/api/v1/dens/:denId/discovery", (req) => {
    const d = denAs(req, "administrator");
    const b = obj(req.body);
    const discoverable = bool(b, "discoverable");
    const joinPolicy = str(b, "joinPolicy");
    if (joinPolicy !== "invite" && joinPolicy !== "open") throw badRequest("joinPolicy must be invite or open");
    d.discoverable = discoverable;
    d.joinPolicy = joinPolicy;
    audit(d, "den.discovery_update", "den", d.id);
    world.notify(memberIds(d), { type: "den", id: d.id });
    return discoveryView(d);
  });

  // The open join. Every Den of the double is governed, and only a member whose role may grant
  // signs a membership grant: nothing a joiner signs for itself is taken (the evidence could not
  // prove which policy was in force where such a grant was logged). Under a policy that admits
  // the account automatically (identityAdmission, or identityGenerationChange for an account the
  // Den admitted under another identity generation), the join becomes the account's pending
  // admission request, which a member's client grants on its own; it answers 409 like every join
  // that a member must grant. Any other policy needs an approval: 409, nothing recorded.
  router.add("POST", "/api/v1/dens/:denId/join-open", (req) => {
    const a = req.session.account;
    const d = world.dens.get(req.params.denId);
    if (!d || (!d.discoverable && !d.members.has(a.id))) throw notFound("No such Den");
    const displayName = str(obj(req.body), "displayName", { min: 1, max: 64 }).trim();
    if (!displayName) throw badRequest("displayName must not be blank");
    if (d.members.get(a.id)?.identityGeneration === a.identityGeneration) return denView(d, a.id);
    if (d.joinPolicy !== "open") throw forbidden("This Den admits new members by invite only", "invite_required");
    if (d.bans.has(a.id)) throw forbidden("This account is banned from the Den", "banned");
    const changed = d.governance.some((g) => g.event.payload.subjectAccountId === a.id && ["den_genesis", "membership_grant"].includes(g.event.payload.action as string) &&
      g.event.payload.subjectIdentityGeneration !== a.identityGeneration);
    const control = changed ? "identityGenerationChange" : "identityAdmission";
    if ((d.policy.policy.payload.controls as Record<string, string>)[control] !== "automatic") throw conflict("This Den requires a signed admission approval", "signed_admission_required");
    const lower = displayName.toLocaleLowerCase();
    if ([...d.members.values()].some((m) => m.accountId !== a.id && m.displayName.toLocaleLowerCase() === lower)) throw conflict("This display name is taken in the Den", "display_name_taken");
    recordAdmissionRequest(d, a, displayName);
    audit(d, "member.join_open_request", "account", a.id);
    throw conflict("This Den admits new members through a grant signed by a member; the request is waiting for one", "signed_admission_required");
  });

  // User groups.
  const groupName = (b: Record<string, unknown>, d: Den, except?: string) => {
    const name = str(b, "name", { min: 1, max: 48 }).trim();
    if (!name) throw badRequest("A group name must not be blank");
    const lower = name.toLocaleLowerCase();
    if ([...d.userTypes.values()].some((t) => t.id !== except && t.name.toLocaleLowerCase() === lower)) throw conflict("A group with this name exists", "user_type_exists");
    return name;
  };
  const group = (d: Den, id: string) => {
    const t = d.userTypes.get(id);
    if (!t) throw notFound("No such user group");
    return t;
  };
  router.add("GET", "/api/v1/dens/:denId/user-types", (req) => {
    const d = denAs(req, "administrator");
    return [...d.userTypes.values()]
      .sort((x, y) => x.position - y.position || x.name.localeCompare(y.name))
      .map((t) => ({ ...t, memberCount: [...d.members.values()].filter((m) => m.userTypeIds.includes(t.id)).length }));
  });
  router.add("POST", "/api/v1/dens/:denId/user-types", (req) => {
    const d = denAs(req, "administrator");
    const b = obj(req.body);
    if (d.userTypes.size >= 100) throw conflict("A Den holds at most 100 user groups", "too_many_user_types");
    const t = { id: world.uuid(), name: groupName(b, d), position: int(b, "position", 0, 1_000_000) };
    d.userTypes.set(t.id, t);
    membersChanged(d, "user_type.create", "user_type", t.id);
    return undefined;
  });
  router.add("PATCH", "/api/v1/dens/:denId/user-types/:userTypeId", (req) => {
    const d = denAs(req, "administrator");
    const t = group(d, req.params.userTypeId);
    const b = obj(req.body);
    const name = groupName(b, d, t.id);
    t.position = int(b, "position", 0, 1_000_000);
    t.name = name;
    membersChanged(d, "user_type.update", "user_type", t.id);
    return undefined;
  });
  router.add("DELETE", "/api/v1/dens/:denId/user-types/:userTypeId", (req) => {
    const d = denAs(req, "administrator");
    const t = group(d, req.params.userTypeId);
    d.userTypes.delete(t.id);
    for (const m of d.members.values()) m.userTypeIds = m.userTypeIds.filter((id) => id !== t.id);
    for (const r of d.rooms.values()) r.allowedUserTypeIds = r.allowedUserTypeIds.filter((id) => id !== t.id);
    membersChanged(d, "user_type.delete", "user_type", t.id);
    return undefined;
  });
  router.add("PATCH", "/api/v1/dens/:denId/members/:accountId", (req) => {
    const d = denAs(req, "administrator");
    const m = d.members.get(req.params.accountId);
    if (!m) throw notFound("Not a member");
    m.userTypeIds = userTypeIds(d, obj(req.body).userTypeIds);
    membersChanged(d, "member.groups_update", "account", m.accountId);
    return undefined;
  });

  // Timeouts: a moderator or above over a member of a lower role, never over oneself.
  const moderated = (d: Den, caller: Caller, accountId: string): Member => {
    const me = membership(d, caller.account.id, "moderator");
    const target = d.members.get(accountId);
    if (!target) throw notFound("Not a member");
    outranks(me, target);
    return target;
  };
  const liveTimeouts = (d: Den) => [...d.timeouts].filter(([, until]) => Date.parse(until) > world.now());
  router.add("GET", "/api/v1/dens/:denId/timeouts", (req) => {
    const d = denAs(req, "moderator");
    return liveTimeouts(d).map(([accountId, expiresAt]) => ({ accountId, expiresAt }));
  });
  router.add("POST", "/api/v1/dens/:denId/members/:accountId/timeout", (req) => {
    const d = den(req.params.denId);
    const target = moderated(d, req.session, req.params.accountId);
    const b = obj(req.body);
    const minutes = b.durationMinutes;
    if (typeof minutes !== "number" || !TIMEOUT_MINUTES.includes(minutes)) throw badRequest(`durationMinutes must be one of ${TIMEOUT_MINUTES.join(", ")}`);
    str(b, "reason", { max: 500 });
    d.timeouts.set(target.accountId, world.iso(world.now() + minutes * 60_000));
    membersChanged(d, "member.timeout", "account", target.accountId);
    return undefined;
  });
  router.add("DELETE", "/api/v1/dens/:denId/members/:accountId/timeout", (req) => {
    const d = den(req.params.denId);
    const target = moderated(d, req.session, req.params.accountId);
    if (!liveTimeouts(d).some(([id]) => id === target.accountId)) throw notFound("This member is not timed out");
    d.timeouts.delete(target.accountId);
    membersChanged(d, "member.timeout_clear", "account", target.accountId);
    return undefined;
  });

  // Bots: public keys and capabilities registered by an administrator; the token is shown once.
  const botView = (t: Den["bots"] extends Map<string, infer B> ? B : never) => ({ id: t.id, name: t.name, capabilities: t.capabilities, revokedAt: t.revokedAt });
  router.add("GET", "/api/v1/dens/:denId/bots", (req) => {
    const d = denAs(req, "administrator");
    return [...d.bots.values()].map(botView);
  });
  router.add("POST", "/api/v1/dens/:denId/bots", (req) => {
    const d = denAs(req, "administrator");
    const b = obj(req.body);
    const name = str(b, "name", { min: 1, max: 48 }).trim();
    if (!name) throw badRequest("A bot name must not be blank");
    const encryptionPublicKey = str(b, "encryptionPublicKey");
    const signingPublicKey = str(b, "signingPublicKey");
    if (!importPublicKey(encryptionPublicKey) || !importPublicKey(signingPublicKey) || encryptionPublicKey === signingPublicKey) {
      throw badRequest("A bot needs two distinct P-256 public keys", "invalid_public_key");
    }
    const caps = b.capabilities;
    if (!Array.isArray(caps) || caps.length === 0 || new Set(caps).size !== caps.length || !caps.every((c) => BOT_CAPABILITIES.includes(c as string))) {
      throw badRequest(`capabilities must list one or more of ${BOT_CAPABILITIES.join(", ")}, each once`);
    }
    if ([...d.bots.values()].filter((x) => !x.revokedAt).length >= 25) throw conflict("A Den holds at most 25 active bots", "too_many_bots");
    const token = `bot_${world.secret(32)}`;
    const bot = { id: world.uuid(), name, capabilities: caps as string[], revokedAt: null, encryptionPublicKey, signingPublicKey, tokenHash: createHash("sha256").update(token).digest("base64url") };
    d.bots.set(bot.id, bot);
    membersChanged(d, "bot.create", "bot", bot.id);
    return { bot: botView(bot), token };
  });
  router.add("DELETE", "/api/v1/dens/:denId/bots/:botId", (req) => {
    const d = denAs(req, "administrator");
    const bot = d.bots.get(req.params.botId);
    if (!bot) throw notFound("No such bot");
    if (bot.revokedAt) throw conflict("This bot is already revoked", "bot_revoked");
    bot.revokedAt = world.iso();
    membersChanged(d, "bot.revoke", "bot", bot.id);
    return undefined;
  });
}

// A list of the Den's user group ids, each once.
export function userTypeIds(d: Den, v: unknown): string[] {
  if (!Array.isArray(v) || !v.every((id) => typeof id === "string")) throw badRequest("userTypeIds must be a list of user group ids");
  const ids = v as string[];
  if (new Set(ids).size !== ids.length) throw badRequest("userTypeIds names a group twice");
  if (!ids.every((id) => d.userTypes.has(id))) throw badRequest("userTypeIds names a group this Den does not have", "unknown_user_type");
  return ids;
}
