import { describe, expect, it } from "vitest";
import { initialsOf } from "./initials";
import {
  confirmationMatches,
  expectedConfirmation,
  recoverySecretFileName,
  recoverySecretFileText,
} from "./denRecoverySecret";
import { discoveryEmptyText, discoveryQueryReady, inviteCodeFromLink, normaliseInviteCode } from "./denEntry";
import { isPolicyWeakening, weakeningConfirmed, type PolicyControls } from "./policy";
import { sameIdSet, slugify, sortedUnique } from "./files";
import { denLogoAcceptable } from "./denLogo";

const SECRET = "amber birch cedar delta ember fable grove harbor iris juniper";

describe("initialsOf", () => {
  it.each([
    ["Copper Hollow", "CH"],
    ["  copper   hollow  glen ", "CH"],
    ["solo", "S"],
    ["", "D"],
    ["   ", "D"],
    ["🦊 den", "🦊D"],
  ])("%j → %j", (name, want) => expect(initialsOf(name)).toBe(want));
});

describe("Den Recovery Secret file", () => {
  it.each([
    ["Copper Hollow", "moxary-copper-hollow-recovery-secret.txt"],
    ["Café Crème", "moxary-caf-cr-me-recovery-secret.txt"],
    ["  !Edge Den! ", "moxary--edge-den--recovery-secret.txt"],
    ["ÉCOLE", "moxary--cole-recovery-secret.txt"],
  ])("name of %j is %j", (den, want) => expect(recoverySecretFileName(den)).toBe(want));

  it("is eleven lines ending in a line feed, with the secret as written", () => {
    const text = recoverySecretFileText("Copper Hollow", SECRET, new Date(Date.UTC(2026, 11, 17, 8, 5, 3, 7)));
    expect(text).toBe(
      "MOXARY DEN RECOVERY SECRET\n" +
        "Den: Copper Hollow\n" +
        "Created: 2026-12-17T08:05:03.007Z\n" +
        "\n" +
        "This ten-word secret decrypts an encrypted backup of this Den's room keys.\n" +
        "Moxary's service stores only the encrypted backup and cannot use this file or these words to read room content.\n" +
        "Store this file somewhere separate from your signed-in devices. Do not send these words in chat.\n" +
        "\n" +
        "RECOVERY SECRET\n" +
        SECRET +
        "\n",
    );
    expect(text.split("\n")).toHaveLength(11);
  });

  it("expects words 3, 7 and 10", () => expect(expectedConfirmation(SECRET)).toBe("cedar grove juniper"));

  it.each([
    ["cedar grove juniper", true],
    ["  CEDAR   Grove\tjuniper ", true],
    ["grove cedar juniper", false],
    ["cedar grove", false],
    ["", false],
  ])("typed %j matches: %s", (typed, want) => expect(confirmationMatches(SECRET, typed)).toBe(want));
});

describe("invite codes and the discovery query", () => {
  it.each([
    ["abcd-efgh", "ABCD-EFGH"],
    ["abcd-efghi", "ABCD-EFGH"],
    ["Ab1", "AB1"],
    ["", ""],
  ])("invite %j → %j", (typed, want) => expect(normaliseInviteCode(typed)).toBe(want));

  it.each([
    ["http://127.0.0.1:47971/join/xgpygapm", "XGPYGAPM"],
    ["  https://moxary.example/app/join/ABCD-EFGH/  ", "ABCD-EFGH"],
    ["https://moxary.example/join/AB%2FCD", "AB/CD"],
    ["https://moxary.example/join/ABCD-EFGHIJK", "ABCD-EFGH"],
    ["https://moxary.example/join/%E0%A4%A", null],
    ["https://moxary.example/join/", null],
    ["https://moxary.example/rooms/ABCD", null],
    ["javascript:alert(1)//join/ABCD", null],
    ["ABCD-EFGH", null],
  ])("pasted %j gives the code %j", (pasted, want) => expect(inviteCodeFromLink(pasted)).toBe(want));

  it.each([
    ["  ab  ", false, "Enter at least 3 characters to search published Dens."],
    ["abc", true, "No published Dens match that search."],
    ["🦊🦊🦊", true, "No published Dens match that search."],
    ["🦊", false, "Enter at least 3 characters to search published Dens."],
    // One emoji is two code units: too short for the search, long enough to stop the hint.
    ["🦊a", false, "No published Dens match that search."],
  ])("query %j: ready %s", (query, ready, empty) => {
    expect(discoveryQueryReady(query)).toBe(ready);
    expect(discoveryEmptyText(query)).toBe(empty);
  });
});

describe("isPolicyWeakening", () => {
  const base: PolicyControls = {
    identityAdmission: "member_approval",
    roomIdentityAdmission: "inherit_den",
    deviceAdmission: "member_approval",
    identityGenerationChange: "automatic",
  };
  const active = { controls: base, overrideMode: "rooms_may_only_strengthen" as const };
  it.each<[string, Partial<PolicyControls>, "rooms_may_only_strengthen" | "rooms_may_override", boolean]>([
    ["unchanged", {}, "rooms_may_only_strengthen", false],
    ["device member approval → inherit", { deviceAdmission: "inherit_approved_user" }, "rooms_may_only_strengthen", true],
    ["automatic → moderator approval", { identityGenerationChange: "moderator_approval" }, "rooms_may_only_strengthen", false],
    ["inherit_den → automatic (equal strength)", { roomIdentityAdmission: "automatic" }, "rooms_may_only_strengthen", false],
    ["identity member → automatic", { identityAdmission: "automatic" }, "rooms_may_only_strengthen", true],
    [
      "override while every control strengthens",
      {
        identityAdmission: "moderator_approval",
        roomIdentityAdmission: "moderator_approval",
        deviceAdmission: "moderator_approval",
        identityGenerationChange: "moderator_approval",
      },
      "rooms_may_override",
      true,
    ],
  ])("%s → %s", (_name, change, mode, want) => {
    expect(isPolicyWeakening(active, { ...base, ...change }, mode)).toBe(want);
  });

  // Under an automatic generation change nobody but the service vouches for a recovered
  // identity, so lowering it from an approval asks for the typed phrase like any weakening.
  it.each(["member_approval", "moderator_approval"] as const)("identity-generation change %s → automatic is weakening", (from) => {
    const guarded = { ...base, identityGenerationChange: from };
    expect(isPolicyWeakening({ controls: guarded, overrideMode: "rooms_may_only_strengthen" }, base, "rooms_may_only_strengthen")).toBe(true);
  });

  it("going back from override to only-strengthen is not weakening", () => {
    expect(isPolicyWeakening({ controls: base, overrideMode: "rooms_may_override" }, base, "rooms_may_only_strengthen")).toBe(false);
  });

  it.each([
    ["WEAKEN Copper Hollow", true],
    ["WEAKEN  Copper Hollow", false],
    ["weaken Copper Hollow", false],
    ["WEAKEN Copper Hollow ", false],
    ["", false],
    [null, false],
  ])("answer %j signs: %s", (answer, want) => expect(weakeningConfirmed("Copper Hollow", answer)).toBe(want));
});

describe("slugs and id sets", () => {
  it.each([
    ["Welcome Fox!", "welcome-fox"],
    ["news_2-bot", "news_2-bot"],
    ["--Copper  Hollow--", "copper-hollow"],
    ["Ünïcode Den", "n-code-den"],
    ["✨✨", "bot"],
    ["Кот", "bot"],
    ["", "bot"],
  ])("slugify(%j) = %j", (text, want) => expect(slugify(text)).toBe(want));

  it.each<[string[], string[], boolean]>([
    [["b", "a"], ["a", "b"], true],
    [["a", "a", "b"], ["b", "a"], true],
    [["a"], ["a", "b"], false],
    [[], [], true],
  ])("sameIdSet(%j, %j) = %s", (a, b, want) => expect(sameIdSet(a, b)).toBe(want));

  it("sortedUnique orders by code units", () => expect(sortedUnique(["b", "B", "a", "b"])).toEqual(["B", "a", "b"]));
});

describe("Den logo", () => {
  it.each([
    ["image/png", 262_144, true],
    ["image/jpeg", 1, true],
    ["image/webp", 100, true],
    ["image/png", 262_145, false],
    ["image/gif", 10, false],
    ["", 10, false],
  ])("%s of %d bytes accepted: %s", (type, size, want) => expect(denLogoAcceptable({ type, size })).toBe(want));
});
