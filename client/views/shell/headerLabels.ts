/** The overflow entry for waiting approvals: "Review 1 device key", "Review 2 device keys". */
export function reviewKeysLabel(count: number): string {
  return `Review ${count} device key${count === 1 ? "" : "s"}`;
}

/** The block control of a direct conversation. */
export function blockLabel(conversation: { blocked: boolean; blockedByMe: boolean }): string {
  if (conversation.blockedByMe) return "Unblock";
  return conversation.blocked ? "Blocked" : "Block";
}

/** What an unread badge says in words: the exact count, where the badge may show "99+". */
export function unreadLabel(count: number): string {
  return `${count} unread messages`;
}
