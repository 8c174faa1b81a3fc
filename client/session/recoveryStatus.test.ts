import { describe, expect, it } from "vitest";
import {
  isAcceptableRecoveryPassphrase,
  isRecoveryReminderDue,
  markBundleSaved,
  markBundleVerified,
  markReminderPrompted,
  parseRecoveryBundleStatus,
  type RecoveryBundleStatus,
} from "./recoveryStatus";

const NOW = Date.parse("2026-06-01T12:00:00.000Z");
const daysAgo = (days: number) => new Date(NOW - days * 86_400_000).toISOString();
const status = (created: number | null, verified: number | null, prompted: number | null): RecoveryBundleStatus => ({
  bundleCreatedAt: created === null ? null : daysAgo(created),
  bundleVerifiedAt: verified === null ? null : daysAgo(verified),
  lastPromptedAt: prompted === null ? null : daysAgo(prompted),
});

describe("isRecoveryReminderDue", () => {
  it.each([
    ["nothing stored", status(null, null, null), true],
    ["never saved, prompted 29 days ago", status(null, null, 29), false],
    ["never saved, prompted 30 days ago", status(null, null, 30), true],
    ["saved 6 days ago, never verified", status(6, null, 6), false],
    ["saved 8 days ago, prompted at creation", status(8, null, 8), true],
    ["saved 8 days ago, never prompted", status(8, null, null), true],
    ["saved 40 days ago, prompted 10 days ago", status(40, null, 10), false],
    ["saved 40 days ago, prompted 31 days ago", status(40, null, 31), true],
    ["verified 89 days ago", status(120, 89, 89), false],
    ["verified 100 days ago, prompted 10 days ago", status(120, 100, 10), false],
    ["verified 100 days ago, prompted 31 days ago", status(120, 100, 31), true],
    ["verified 100 days ago, prompted at verification", status(120, 100, 100), true],
    ["times in the future count as now", status(-3, -3, -3), false],
    ["never saved, prompted in the future", status(null, null, -40), false],
  ])("%s → %s", (_name, value, want) => {
    expect(isRecoveryReminderDue(value, NOW)).toBe(want);
  });
});

describe("recovery status record", () => {
  it("reads times that do not parse as null, and anything unreadable as all null", () => {
    expect(parseRecoveryBundleStatus('{"bundleCreatedAt":"2026-01-01T00:00:00.000Z","bundleVerifiedAt":"soon","lastPromptedAt":7}')).toEqual({
      bundleCreatedAt: "2026-01-01T00:00:00.000Z",
      bundleVerifiedAt: null,
      lastPromptedAt: null,
    });
    for (const text of [undefined, "", "{", "[]", "null"]) {
      expect(parseRecoveryBundleStatus(text)).toEqual({ bundleCreatedAt: null, bundleVerifiedAt: null, lastPromptedAt: null });
    }
  });

  it("the marks set their fields and keep the others", () => {
    const start = status(50, 40, 30);
    expect(markBundleSaved(start, "A")).toEqual({ bundleCreatedAt: "A", bundleVerifiedAt: null, lastPromptedAt: "A" });
    expect(markBundleVerified(start, "A", "B")).toEqual({ bundleCreatedAt: "A", bundleVerifiedAt: "B", lastPromptedAt: "B" });
    expect(markReminderPrompted(start, "C")).toEqual({ ...start, lastPromptedAt: "C" });
  });

  it.each([
    ["", true],
    ["x".repeat(1), false],
    ["x".repeat(15), false],
    ["x".repeat(16), true],
  ])("recovery password of %j is acceptable: %s", (text, want) => {
    expect(isAcceptableRecoveryPassphrase(text)).toBe(want);
  });
});
