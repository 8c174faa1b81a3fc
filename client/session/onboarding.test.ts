import { describe, expect, it } from "vitest";
import {
  buildQrLoginLink,
  deviceComparisonCode,
  deviceComparisonPayload,
  onboardingStep,
  ONBOARDING_TEXTS,
  parseQrLoginLink,
} from "./onboarding";

const SERVER = "https://api.moxary.test";

describe("onboardingStep", () => {
  it.each([
    ["authorized", "complete"],
    ["awaiting_authorization", "wait_for_authorization"],
    ["", "submit_candidate"],
    ["pending_candidate", "submit_candidate"],
    [undefined, "submit_candidate"],
  ])("%s → %s", (state, want) => {
    expect(onboardingStep(state)).toBe(want);
  });
});

describe("device comparison", () => {
  it.each([
    ["abcdEFGH1234ijkl5678mnopqrstuvwxyzABCDEFGHI", "abcd-EFGH-1234-ijkl-5678"],
    ["0123456789abcdefghij", "0123-4567-89ab-cdef-ghij"],
  ])("%s → %s", (hash, want) => {
    expect(deviceComparisonCode(hash)).toBe(want);
    expect(want).toHaveLength(24);
    expect(deviceComparisonPayload(hash)).toBe(`moxary-device-credential-v1:${hash}`);
  });

  it("a hash of 19 characters is malformed", () => {
    expect(() => deviceComparisonCode("0123456789abcdefghi")).toThrow(ONBOARDING_TEXTS.malformedHash);
  });
});

describe("QR sign-in link", () => {
  const link = (query: string, prefix = "moxary://qr-login") => `${prefix}?${query}`;
  const server = encodeURIComponent(SERVER);

  it.each([
    ["https scheme", link(`version=1&server=${server}&token=t`, "https://qr-login"), ONBOARDING_TEXTS.notQrLink],
    ["other host", link(`version=1&server=${server}&token=t`, "moxary://login"), ONBOARDING_TEXTS.notQrLink],
    ["version 2", link(`version=2&server=${server}&token=t`), ONBOARDING_TEXTS.unsupportedVersion],
    ["no version", link(`server=${server}&token=t`), ONBOARDING_TEXTS.unsupportedVersion],
    ["other port", link(`version=1&server=${encodeURIComponent(`${SERVER}:8443`)}&token=t`), ONBOARDING_TEXTS.otherService],
    ["no server", link("version=1&token=t"), ONBOARDING_TEXTS.otherService],
    ["server not a URL", link("version=1&server=nowhere&token=t"), ONBOARDING_TEXTS.otherService],
    ["no token", link(`version=1&server=${server}`), ONBOARDING_TEXTS.malformedToken],
    ["empty token", link(`version=1&server=${server}&token=`), ONBOARDING_TEXTS.malformedToken],
    ["129-character token", link(`version=1&server=${server}&token=${"x".repeat(129)}`), ONBOARDING_TEXTS.malformedToken],
  ])("%s fails with its text", (_name, text, want) => {
    expect(() => parseQrLoginLink(text, SERVER)).toThrow(want);
  });

  it("text that is no URL fails with the platform's parse error", () => {
    expect(() => parseQrLoginLink("not a link", SERVER)).toThrow(TypeError);
  });

  it.each([
    ["the same server with a path", `${SERVER}/api`],
    ["surrounding spaces and a line break", SERVER],
  ])("round trip: %s", (_name, builtFor) => {
    const token = "q".repeat(128);
    const built = buildQrLoginLink(token, builtFor);
    expect(built).toBe(`moxary://qr-login?version=1&server=${server}&token=${token}`);
    expect(parseQrLoginLink(`  ${built}\n`, SERVER)).toBe(token);
  });
});
