// Direct conversations: requests, the logged establishment and acceptance with their state,
// envelopes and messages visible to the two participants only.
import { record, type Caller } from "./accounts.ts";
import { canonicalJson, type Json } from "./canonical.ts";
import { readMessage } from "./dens.ts";
import { directEvidence } from "./evidence.ts";
import { badRequest, conflict, forbidden, notFound, obj, str, type Router } from "./http.ts";
import type { Account, DirectConversation, World } from "./model.ts";
import { verifyBytes, verifyPayload } from "./p256.ts";
import { servedMessages } from "./messageFaults.ts";
import { ENTRY_TYPES, payloadHash, readSigned, signedJson } from "./records.ts";


export function directRoutes(router: Router<Caller>, world: World): void {
  // Only a participant sees a conversation; to anyone else it does not exist.
  const conversation = (id: string, a: Account): DirectConversation => {
    const c = world.directs.get(id);
    if (!c || (c.requesterId !== a.id && c.peerId !== a.id)) throw notFound("No such conversation");
    return c;
  };
  const peerOf = (c: DirectConversation, a: Account) => world.account(c.requesterId === a.id ? c.peerId : c.requesterId);
  const blocked = (c: DirectConversation) => {
    const x = world.account(c.requesterId);
    const y = world.account(c.peerId);
    return x.blocked.has(y.id) || y.blocked.has(x.id);
  };
  const usable = (id: string, a: Account) => {
    const c = conversation(id, a);
    if (c.status !== "accepted" || blocked(c)) throw forbidden("This conversation is not open", "conversation_closed");
    return c;
  };
  const view = (c: DirectConversation, a: Account) => {
    const peer = peerOf(c, a);
    return {
      id: c.id, peerAccountId: peer.id, peerUsername: peer.username, peerDiscriminator: peer.discriminator, status: c.status,
      requestDirection: c.requesterId === a.id ? "outgoing" : "incoming", blocked: blocked(c), blockedByMe: a.blocked.has(peer.id),
      keyOwnerAccountId: c.requesterId,
    };
  };
  const both = (c: DirectConversation) => [c.requesterId, c.peerId];
  const commitBinding = (c: DirectConversation, entryType: string, entry: Json) => {
    world.log.commit([{ entryType, entry }], [
      [`direct:${c.id}`, canonicalJson({ establishment: signedJson(c.establishment!), acceptance: c.acceptance ? signedJson(c.acceptance) : null })],
    ]);
    world.notify(both(c), { type: "direct", id: c.id });
  };

  router.add("GET", "/api/v1/direct-conversations", (req) => {
    const a = req.session.account;
    return [...world.directs.values()].filter((c) => c.requesterId === a.id || c.peerId === a.id).map((c) => view(c, a));
  });

  router.add("POST", "/api/v1/direct-conversations", (req) => {
    const a = req.session.account;
    const peerId = str(obj(req.body), "accountId", { min: 1 });
    if (peerId === a.id) throw badRequest("A conversation needs another account");
    const peer = world.account(peerId);
    if (peer.blocked.has(a.id) || a.blocked.has(peer.id)) throw forbidden("Messaging between these accounts is blocked", "blocked");
    // A conversation bound to an identity generation one side has since left (a recovery) cannot
    // be admitted again: asking starts a new one, to be established and accepted afresh.
    const bindsCurrentIdentities = (c: DirectConversation) => {
      const p = c.establishment?.payload;
      return !p || (p.participantAccountIds as string[]).every((id, i) => world.account(id).identityGeneration === (p.participantIdentityGenerations as number[])[i]);
    };
    const open = [...world.directs.values()].find((c) => both(c).includes(a.id) && both(c).includes(peerId) && c.status !== "declined" && bindsCurrentIdentities(c));
    if (open) return view(open, a);
    const c: DirectConversation = { id: world.uuid(), requesterId: a.id, peerId, status: "pending", envelopes: new Map(), messages: [] };
    world.directs.set(c.id, c);
    world.notify(both(c), { type: "direct", id: c.id });
    return view(c, a);
  });

  router.add("POST", "/api/v1/direct-conversations/:id/respond", (req) => {
    const a = req.session.account;
    const c = conversation(req.params.id, a);
    const action = str(obj(req.body), "action");
    if (c.peerId !== a.id || c.status !== "pending") throw conflict("Only the asked account answers a pending request");
    if (action === "decline") c.status = "declined";
    else throw badRequest("Accepting takes a signed acceptance", "acceptance_required");
    world.notify(both(c), { type: "direct", id: c.id });
    return undefined;
  });

  router.add("POST", "/api/v1/direct-conversations/:id/security-binding", (req) => {
    const { account: a, device } = req.session;
    const c = conversation(req.params.id, a);
    if (c.requesterId !== a.id || c.establishment) throw conflict("The conversation is already bound");
    const est = record(() => readSigned("DirectConversationEstablishment", obj(req.body).establishment));
    const p = est.payload;
    const ids = p.participantAccountIds as string[];
    const gens = p.participantIdentityGenerations as number[];
    const sorted = [c.requesterId, c.peerId].sort();
    if (p.conversationId !== c.id || ids.length !== 2 || ids[0] !== sorted[0] || ids[1] !== sorted[1] || gens.length !== 2 ||
        gens.some((g, i) => world.account(ids[i]).identityGeneration !== g)) {
      throw badRequest("The establishment must name both participants in order with their current identity generations", "invalid_security_object");
    }
    if (est.signerId !== device.id || !verifyPayload(device.credential.payload.signingPublicKey as string, est.signature, p)) {
      throw badRequest("The establishment signature does not verify", "invalid_signature");
    }
    c.establishment = est;
    commitBinding(c, ENTRY_TYPES.DirectConversationEstablishment, signedJson(est));
    return undefined;
  });

  router.add("GET", "/api/v1/direct-conversations/:id/security-binding", (req) => {
    const c = conversation(req.params.id, req.session.account);
    if (!c.establishment) throw notFound("The conversation is not bound yet");
    return { establishment: signedJson(c.establishment) };
  });

  router.add("POST", "/api/v1/direct-conversations/:id/accept-binding", (req) => {
    const { account: a, device } = req.session;
    const c = conversation(req.params.id, a);
    if (c.peerId !== a.id || c.status !== "pending" || !c.establishment) throw conflict("Nothing to accept");
    const acc = record(() => readSigned("DirectConversationAcceptance", obj(req.body).acceptance));
    const p = acc.payload;
    const e = c.establishment.payload;
    if (p.conversationId !== c.id || p.establishmentHash !== payloadHash(c.establishment) ||
        canonicalJson(p.participantAccountIds) !== canonicalJson(e.participantAccountIds) ||
        canonicalJson(p.participantIdentityGenerations) !== canonicalJson(e.participantIdentityGenerations)) {
      throw badRequest("The acceptance does not accept this establishment", "invalid_security_object");
    }
    if (acc.signerId !== device.id || !verifyPayload(device.credential.payload.signingPublicKey as string, acc.signature, p)) {
      throw badRequest("The acceptance signature does not verify", "invalid_signature");
    }
    c.acceptance = acc;
    c.status = "accepted";
    commitBinding(c, ENTRY_TYPES.DirectConversationAcceptance, signedJson(acc));
    return undefined;
  });

  router.add("GET", "/api/v1/direct-conversations/:id/admission-evidence", (req) => {
    const c = conversation(req.params.id, req.session.account);
    return directEvidence(world, c.id, [c.requesterId, c.peerId].sort(), req.query);
  });
  router.add("GET", "/api/v1/direct-conversations/:id/key-recipients", (req) => {
    const c = conversation(req.params.id, req.session.account);
    return both(c).flatMap((id) => world.activeDevices(world.account(id)).map((d) => ({ accountId: id, deviceId: d.id, hasEnvelope: c.envelopes.has(d.id) })));
  });

  router.add("PUT", "/api/v1/direct-conversations/:id/key-envelope", (req) => {
    const c = usable(req.params.id, req.session.account);
    const b = obj(req.body);
    const recipientDeviceId = str(b, "recipientDeviceId", { min: 1 });
    const owner = both(c).find((id) => world.account(id).devices.get(recipientDeviceId)?.revoked === false);
    if (!owner) throw badRequest("The recipient is not a device of a participant", "invalid_recipient");
    c.envelopes.set(recipientDeviceId, {
      recipientDeviceId, nonce: str(b, "nonce", { min: 1 }), ciphertext: str(b, "ciphertext", { min: 1, max: 4096 }),
      senderDeviceId: req.session.device.id, senderEncryptionPublicKey: req.session.device.credential.payload.encryptionPublicKey as string,
    });
    world.notify([owner], { type: "key-envelope", id: c.id });
    return undefined;
  });
  router.add("GET", "/api/v1/direct-conversations/:id/key-envelope", (req) => {
    const c = conversation(req.params.id, req.session.account);
    const e = c.envelopes.get(req.session.device.id);
    if (!e) throw notFound("No key envelope for this device");
    return { conversationId: c.id, ...e };
  });

  router.add("POST", "/api/v1/direct-conversations/:id/messages", (req) => {
    const c = usable(req.params.id, req.session.account);
    const m = readMessage(obj(req.body));
    const input = ["moxary-message-v1", c.id, m.clientEventId, m.createdAt, m.nonce, m.ciphertext].join("\n");
    if (!verifyBytes(req.session.device.credential.payload.signingPublicKey as string, m.signature, input)) throw badRequest("The message signature does not verify", "invalid_signature");
    if (!c.messages.some((x) => x.senderDeviceId === req.session.device.id && x.clientEventId === m.clientEventId)) {
      c.messages.push({ ...m, id: world.uuid(), senderAccountId: req.session.account.id, senderDeviceId: req.session.device.id, receivedAt: world.iso() });
      world.notify(both(c), { type: "direct-message", id: c.id });
    }
    return undefined;
  });
  router.add("GET", "/api/v1/direct-conversations/:id/messages", (req) => {
    const c = conversation(req.params.id, req.session.account);
    const limit = Math.min(Math.max(Number(req.query.get("limit") ?? 200) || 200, 1), 200);
    return servedMessages(world.messageFaults, c.messages).slice(-limit).map((m) => {
      const s = world.accounts.get(m.namedAs);
      return { id: m.id, senderAccountId: m.senderAccountId, senderHandle: s ? `${s.username}#${s.discriminator}` : "", conversationId: c.id, createdAt: m.createdAt, receivedAt: m.receivedAt, nonce: m.nonce, ciphertext: m.ciphertext };
    });
  });

  router.add("POST", "/api/v1/accounts/:accountId/block", (req) => {
    const a = req.session.account;
    const other = world.account(req.params.accountId);
    if (other.id === a.id) throw badRequest("You cannot block yourself");
    a.blocked.add(other.id);
    world.notify([a.id, other.id], { type: "direct" });
    return undefined;
  });
  router.add("DELETE", "/api/v1/accounts/:accountId/block", (req) => {
    const a = req.session.account;
    a.blocked.delete(req.params.accountId);
    // An unblocked pair starts over with a new request.
    for (const c of world.directs.values()) if (both(c).includes(a.id) && both(c).includes(req.params.accountId)) c.status = "declined";
    world.notify([a.id, req.params.accountId], { type: "direct" });
    return undefined;
  });
}
