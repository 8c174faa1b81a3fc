// Direct conversations: starting one with a signed establishment, answering a request with
// a signed acceptance of that exact establishment (or a refusal), blocking, and sending.
//
// Both sides pin the participant binding in their own vault, and only after the service
// took the establishment or the acceptance; direct admission later proves the logged pair
// against that pin before any key of the conversation is opened, created or shared.

import { ApiError } from "./api";
import { apiClient } from "./apiClient";
import type { DirectConversation, SignedObject } from "./apiTypes";
import { engineRequestOptions, type EngineSession } from "./engineSession";
import { directBindingStorageKey } from "./directBinding";
import { requireConversationScope } from "./keyScopes";
import { conversationActions, sendDirectEvent } from "./messages";
import { buildDirectAcceptance, buildDirectEstablishment } from "../security/protocolObjects";
import { objectHash } from "../security/securityCore";

export { DIRECT_BINDING_PREFIX, directBindingStorageKey } from "./directBinding";

export const DIRECT_TEXTS = {
  requestGone: "The direct request is no longer visible",
  otherParticipants: "The signed direct establishment names a different participant set",
  accepted: "Private-message request accepted.",
  declined: "Private-message request declined.",
  unblocked: "Account unblocked. A new message request is still required.",
  blocked: "Account blocked and active private messaging stopped.",
} as const;

/** The local pin of a conversation's participants, in the establishment's (ascending) order. */
export interface DirectBinding {
  conversationId: string;
  participantAccountIds: string[];
  participantIdentityGenerations: number[];
  establishmentHash: string;
}

async function pinDirectBinding(
  engine: EngineSession,
  conversationId: string,
  establishment: SignedObject,
): Promise<void> {
  const payload = establishment.payload;
  const binding: DirectBinding = {
    conversationId,
    participantAccountIds: payload.participantAccountIds as string[],
    participantIdentityGenerations: payload.participantIdentityGenerations as number[],
    establishmentHash: await objectHash(payload),
  };
  await engine.vault.secureSet(directBindingStorageKey(conversationId), JSON.stringify(binding));
}

/** The other account, as a member list shows it. */
export interface DirectPeer {
  accountId: string;
  identityGeneration: number;
}

/**
 * Asks the other account for a conversation, binds it with a signed establishment and pins
 * it; answers the new conversation, or undefined for the own account.
 */
export async function startDirectConversation(
  engine: EngineSession,
  peer: DirectPeer,
): Promise<DirectConversation | undefined> {
  if (peer.accountId === engine.account.id) return undefined;
  const conversation = await apiClient.createDirectConversation(
    engine.token,
    peer.accountId,
    engineRequestOptions(engine),
  );
  await requireConversationScope(engine, conversation.id);
  const establishment = await buildDirectEstablishment(engine.deviceKeys, engine.deviceId, conversation.id, [
    { accountId: engine.account.id, identityGeneration: engine.account.identityGeneration },
    { accountId: peer.accountId, identityGeneration: peer.identityGeneration },
  ]);
  await apiClient.bindDirectConversation(engine.token, conversation.id, establishment, engineRequestOptions(engine));
  await pinDirectBinding(engine, conversation.id, establishment);
  return conversation;
}

/**
 * Whether the conversation's logged establishment names this account's current identity
 * generation and the peer's as the member list has it. One established before either side
 * recovered its identity can never be admitted again (direct admission refuses a stale
 * participant generation): a new conversation is to be started and accepted instead. A
 * conversation not bound yet counts as current.
 */
export async function bindsCurrentIdentities(engine: EngineSession, conversationId: string, peer: DirectPeer): Promise<boolean> {
  let establishment: SignedObject;
  try {
    ({ establishment } = await apiClient.directSecurityBinding(engine.token, conversationId, engineRequestOptions(engine)));
  } catch (failure) {
    if (failure instanceof ApiError && failure.status === 404) return true;
    throw failure;
  }
  const generations = new Map([
    [engine.account.id, engine.account.identityGeneration],
    [peer.accountId, peer.identityGeneration],
  ]);
  const ids = establishment.payload.participantAccountIds;
  const named = establishment.payload.participantIdentityGenerations;
  return (
    Array.isArray(ids) &&
    Array.isArray(named) &&
    ids.length === 2 &&
    named.length === 2 &&
    ids.every((id, i) => generations.get(id as string) === named[i])
  );
}

function sortedPair(ids: readonly string[]): string {
  return JSON.stringify([...ids].sort());
}

/**
 * Accepts with a signed acceptance of the fetched establishment (after checking that it
 * names exactly this account and the requester), or sends any other answer as it is.
 * Answers the notice to show.
 */
export async function answerDirectRequest(
  engine: EngineSession,
  conversationId: string,
  answer: "accept" | "decline",
): Promise<string> {
  if (answer !== "accept") {
    await apiClient.respondDirectRequest(engine.token, conversationId, answer, engineRequestOptions(engine));
    return DIRECT_TEXTS.declined;
  }
  const [{ establishment }, listed] = await Promise.all([
    apiClient.directSecurityBinding(engine.token, conversationId, engineRequestOptions(engine)),
    apiClient.directConversations(engine.token, engineRequestOptions(engine)),
  ]);
  const conversation = listed.find((c) => c.id === conversationId);
  if (!conversation) throw new Error(DIRECT_TEXTS.requestGone);
  const named = establishment.payload.participantAccountIds;
  const expected = sortedPair([engine.account.id, conversation.peerAccountId]);
  if (!Array.isArray(named) || sortedPair(named as string[]) !== expected) {
    throw new Error(DIRECT_TEXTS.otherParticipants);
  }
  await requireConversationScope(engine, conversationId);
  const acceptance = await buildDirectAcceptance(engine.deviceKeys, engine.deviceId, establishment);
  await apiClient.acceptDirectConversationBinding(
    engine.token,
    conversationId,
    acceptance,
    engineRequestOptions(engine),
  );
  await pinDirectBinding(engine, conversationId, establishment);
  return DIRECT_TEXTS.accepted;
}

/** Blocks the peer, or unblocks it; answers the notice to show. */
export async function toggleBlock(engine: EngineSession, conversation: DirectConversation): Promise<string> {
  if (conversation.blockedByMe) {
    await apiClient.unblockAccount(engine.token, conversation.peerAccountId, engineRequestOptions(engine));
    return DIRECT_TEXTS.unblocked;
  }
  await apiClient.blockAccount(engine.token, conversation.peerAccountId, engineRequestOptions(engine));
  return DIRECT_TEXTS.blocked;
}

// --- Sending in the open conversation -----------------------------------------------------

const directActions = conversationActions(sendDirectEvent);
export const sendDirectText = directActions.sendText;
export const toggleDirectReaction = directActions.toggleReaction;
export const addDirectReaction = directActions.addReaction;
export const editDirectMessage = directActions.edit;
export const redactDirectMessage = directActions.redact;
