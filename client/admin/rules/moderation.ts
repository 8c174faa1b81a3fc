// The timeout choices and the roles a member select offers (who may act on whom is
// engine/denRoles).

export const TIMEOUT_CHOICES: ReadonlyArray<[minutes: number, label: string]> = [
  [10, "10 minutes"],
  [60, "1 hour"],
  [1440, "1 day"],
  [10080, "7 days"],
  [40320, "28 days"],
];
export const DEFAULT_TIMEOUT_MINUTES = 60;

export const ASSIGNABLE_ROLES = ["administrator", "moderator", "member"] as const;
