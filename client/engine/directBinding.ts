// Where this device keeps its pin of a private conversation's participants. Read by the
// conversation flows, the admission checks and the key scopes alike, so it has a module of its own.

export const DIRECT_BINDING_PREFIX = "moxary.direct-binding.v1.";

export function directBindingStorageKey(conversationId: string): string {
  return DIRECT_BINDING_PREFIX + conversationId;
}
