// @vitest-environment jsdom
// Nothing a Den member or the service sends takes the window down. Random and hostile input,
// taken the way the client takes it (service answers through the service reader, message
// plaintexts through the payload decoder), is drawn in the signed-in window and in the Den's
// administration: the shell stays, and the messages and members around the hostile ones stay
// visible. The run is fixed by its seed; the cases it shrank to when it found a failure are
// kept below as examples that run every time.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Den, DenMember, EncryptedMessage } from "../../engine/apiTypes";
import { decodeEventPayload, payloadFields } from "../../engine/eventPayload";
import { readAnswer } from "../../engine/serviceAnswers";
import type { TimelineMessage } from "../../engine/timeline";
import type { RequestOperation } from "../../engine/apiClient";
import { DenAdministrationPanel } from "../../admin/panel/DenAdministrationPanel";
import { ADMIN_TABS } from "../../admin/panel/panelFrame";
import { panelProps } from "../../admin/testing/panelProps";
import { AppShell } from "../../app/AppShell";
import { fakeClient, member, signedInState } from "../testing/fakeClient";
import { ROOT_FAILURE_OPTIONS } from "../../ui/renderFailure";

/** The seed of every run; a failure names it with the path to replay the shrunk case. */
export const HOSTILE_INPUT_SEED = 44_044;
const RUNS = { timeline: 60, members: 40, administration: 15 };
// Each run draws the whole window; a loaded two-core machine takes ten times as long as an idle one.
const PROPERTY_TIMEOUT_MS = 300_000;

const answers = vi.hoisted(() => ({ current: new Map<string, unknown>() }));
vi.mock("../../engine/apiClient", async () => {
  const { readAnswer: read } = await import("../../engine/serviceAnswers");
  const handler = {
    get(_target: object, operation: string) {
      return async () => read(operation as RequestOperation, answers.current.get(operation));
    },
  };
  return { apiClient: new Proxy({}, handler) };
});

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// ---- What a hostile sender or service writes -------------------------------------------

const HIDING = ["\u202E", "\u202D", "\u2066", "\u200B", "\u200D", "\u0000", "\u0007", "\u0085", "\uFEFF", "\u00AD", "\u3164", "\n", "\u2028"];
const hostileText = fc.oneof(
  fc.string({ maxLength: 24 }),
  fc.string({ unit: "grapheme", maxLength: 12 }),
  fc.string({ unit: fc.constantFrom(...HIDING, "a", "ש", "ب", "#", " ", "👩", "\uFE0F"), maxLength: 16 }),
  fc.constantFrom("", " ", "\u202Eevil", "ad\u200Bmin", "מנהל", "<img src=x onerror=alert(1)>", "x".repeat(3000)),
);
const dateText = fc.oneof(
  fc.constantFrom(
    "2030-05-04T18:30+01",
    "2030-05-04T10:00:00,5Z",
    "2030-05-04T10:00-00",
    "2030-05-04 10:00Z",
    "2030-02-30T10:00:00Z",
    "2030-05-04T24:00:00Z",
    "2030-05-04T10:00:60Z",
    "+275760-09-13T00:00:00.001Z",
    "-271821-04-20T00:00:00Z",
    "0000-01-01T00:00:00Z",
    "9999-12-31T23:59:59.999-23:59",
    "May 4, 2030",
    "not a date",
    "",
    "1e21",
  ),
  fc.date({ noInvalidDate: true }).map((date) => date.toISOString()),
  fc.string({ maxLength: 30 }),
);
const hugeNumber = fc.oneof(
  fc.double(),
  fc.integer(),
  fc.constantFrom(Number.MAX_VALUE, -Number.MAX_VALUE, Number.MAX_SAFE_INTEGER + 2, -1, 1e21, 4_194_305, 0.5),
);
const wrongType = fc.oneof(fc.constant(null), fc.boolean(), hugeNumber, hostileText, fc.array(fc.jsonValue({ maxDepth: 1 }), { maxLength: 3 }), fc.dictionary(fc.string({ maxLength: 4 }), fc.jsonValue({ maxDepth: 1 }), { maxKeys: 3 }));
const anyValue = fc.oneof(hostileText, dateText, hugeNumber, wrongType);
const maybe = <T,>(arb: fc.Arbitrary<T>) => fc.oneof(arb, anyValue);

const eventId = maybe(fc.constantFrom("m1", "m2", "sentinel-1", "p1", "o1", "o2"));
const payloadMembers = fc.record(
  {
    text: maybe(hostileText),
    attachment: fc.record({ name: maybe(hostileText), mime: maybe(fc.constantFrom("image/png", "text/html", "image/svg+xml")), size: maybe(hugeNumber), dataUrl: maybe(fc.constantFrom("data:image/png;base64,iVBORw0KGgo=", "https://tracker.example/p.png", "data:text/html,<b>")) }, { requiredKeys: [] }),
    replyTo: eventId,
    threadRoot: eventId,
    reaction: fc.record({ targetId: eventId, emoji: maybe(hostileText), action: maybe(fc.constantFrom("add", "remove")) }, { requiredKeys: [] }),
    edit: fc.record({ targetId: eventId, text: maybe(hostileText) }, { requiredKeys: [] }),
    redaction: fc.record({ targetId: eventId }, { requiredKeys: [] }),
    pin: fc.record({ targetId: eventId, action: maybe(fc.constantFrom("add", "remove")) }, { requiredKeys: [] }),
    poll: fc.record(
      {
        question: maybe(hostileText),
        options: maybe(fc.array(fc.record({ id: maybe(fc.constantFrom("o1", "o2", "o3")), label: maybe(hostileText) }, { requiredKeys: [] }), { maxLength: 11 })),
        closesAt: maybe(dateText),
      },
      { requiredKeys: [] },
    ),
    pollVote: fc.record({ pollId: eventId, optionId: eventId, action: maybe(fc.constantFrom("add", "remove")) }, { requiredKeys: [] }),
    calendarEvent: fc.record({ title: maybe(hostileText), description: maybe(hostileText), startsAt: maybe(dateText) }, { requiredKeys: [] }),
    checkpoint: wrongType,
  },
  { requiredKeys: [] },
);
const plaintext = fc.oneof(
  fc.record({ v: maybe(fc.constantFrom(1, 2, 3)), kind: maybe(fc.constantFrom("message", "reaction", "edit", "redaction", "pin", "poll", "poll_vote", "event")) }).chain((head) =>
    payloadMembers.map((members) => JSON.stringify({ ...head, ...members })),
  ),
  hostileText,
);
const serviceMessage = fc.record(
  {
    id: maybe(fc.string({ minLength: 1, maxLength: 6 })),
    senderAccountId: maybe(fc.constantFrom("acct-me", "acct-grace", "acct-mallory")),
    senderDisplayName: maybe(hostileText),
    senderHandle: maybe(hostileText),
    keyVersion: maybe(fc.constant(1)),
    createdAt: maybe(dateText),
    receivedAt: maybe(dateText),
    nonce: maybe(fc.constant("n")),
    ciphertext: maybe(fc.constant("c")),
  },
  { requiredKeys: [] },
);
/** A message as the service lists it, with the plaintext its sender encrypted. */
const sentMessage = fc.record({ listed: serviceMessage, plaintext });
const serviceMember = fc.record(
  {
    accountId: maybe(fc.string({ minLength: 1, maxLength: 6 })),
    displayName: maybe(hostileText),
    username: maybe(hostileText),
    discriminator: maybe(fc.constantFrom("0001", "0000")),
    role: maybe(fc.constantFrom("owner", "administrator", "moderator", "member")),
    isBot: maybe(fc.boolean()),
    userTypeIds: maybe(fc.array(fc.string({ maxLength: 4 }), { maxLength: 3 })),
    identityGeneration: maybe(fc.nat()),
    presence: maybe(fc.constantFrom("online", "idle", "dnd", "offline")),
  },
  { requiredKeys: [] },
);

/** A list answer: a few entries, or 20,000 copies of one (ids made distinct), or not a list at all. */
function listAnswer<T>(entry: fc.Arbitrary<T>, idKey: string): fc.Arbitrary<unknown> {
  return fc.oneof(
    { weight: 6, arbitrary: fc.array(entry, { maxLength: 8 }) },
    { weight: 1, arbitrary: entry.map((one) => Array.from({ length: 20_000 }, (_, i) => (isObject(one) ? { ...one, [idKey]: `bulk-${i}` } : one))) },
    { weight: 1, arbitrary: wrongType },
  );
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// ---- The client's own path -----------------------------------------------------------------

const SENTINELS = ["Before the storm", "After the storm"];

function sentinelMessage(text: string, index: number): { listed: EncryptedMessage; plaintext: string } {
  return {
    listed: { id: `sentinel-${index}`, senderAccountId: "acct-grace", senderDisplayName: "Grace", senderHandle: "grace#0042", keyVersion: 1, createdAt: `2026-03-01T10:0${index}:00.000Z`, receivedAt: "2026-03-01T10:00:00.000Z", nonce: "n", ciphertext: "c" },
    plaintext: JSON.stringify({ v: 3, kind: "message", text }),
  };
}

/** What a load makes of a listed page: the reader's entries, each with its decoded plaintext. */
function loadedTimeline(sent: readonly { listed: unknown; plaintext: string }[]): TimelineMessage[] {
  // The reader keeps the newest of entries listed twice, so the newest plaintext of an id is its own.
  const plaintexts = new Map<unknown, string>();
  const listed = sent.map(({ listed: entry, plaintext: text }) => {
    if (isObject(entry)) plaintexts.set(entry.id, text);
    return entry;
  });
  let read: EncryptedMessage[];
  try {
    read = readAnswer("messages", listed) as EncryptedMessage[];
  } catch {
    return []; // the load fails and the shown list stays as it was
  }
  return read.map((message) => ({ ...message, ...payloadFields(decodeEventPayload(plaintexts.get(message.id) ?? "")), failedToDecrypt: false }));
}

function drawShell(roomMessages: TimelineMessage[], members: DenMember[]) {
  const { Provider } = fakeClient(signedInState({ roomMessages, members }));
  return render(
    <Provider>
      <AppShell />
    </Provider>,
    { onCaughtError: ROOT_FAILURE_OPTIONS.onCaughtError },
  );
}

function shellStands() {
  expect(document.querySelector(".app-shell")).not.toBeNull();
  expect(screen.getByRole("navigation", { name: "Dens" })).toBeTruthy();
  expect(screen.getByRole("main", { name: "Conversation" })).toBeTruthy();
}

function timelineHolds(sent: readonly { listed: unknown; plaintext: string }[]) {
  const all = [sentinelMessage(SENTINELS[0]!, 1), ...sent, sentinelMessage(SENTINELS[1]!, 2)];
  try {
    drawShell(loadedTimeline(all), [member("acct-me", "Ada", "owner"), member("acct-grace", "Grace")]);
    shellStands();
    const log = screen.getByRole("log", { name: "Messages in #general" });
    // The newest sentinel is always among the newest 200; the oldest when the page is short.
    expect(within(log).getByText(SENTINELS[1]!)).toBeTruthy();
    if (all.length <= 200) expect(within(log).getByText(SENTINELS[0]!)).toBeTruthy();
    expect(screen.queryByText("These messages cannot be displayed.")).toBeNull();
  } finally {
    cleanup();
  }
}

function membersHold(answer: unknown) {
  const steady = member("acct-steady", "Steady Sam");
  let members: DenMember[];
  try {
    members = [steady, ...(readAnswer("members", answer) as DenMember[])].slice(0, 4_096);
  } catch {
    members = [steady];
  }
  try {
    drawShell([], members);
    shellStands();
    const list = screen.getByRole("complementary", { name: "Members" });
    expect(within(list).getAllByText("Steady Sam").length).toBeGreaterThan(0);
    expect(screen.queryByText("The member list cannot be displayed.")).toBeNull();
  } finally {
    cleanup();
  }
}

const ADMIN_OPERATIONS = [
  "activeSecurityPolicy",
  "securityApprovals",
  "denAdmissionRequests",
  "denDiscoverySettings",
  "invites",
  "bans",
  "audit",
  "bots",
  "listDenUserTypes",
  "memberTimeouts",
] as const;

const serviceRecord = fc.dictionary(
  fc.constantFrom("id", "accountId", "name", "displayName", "username", "discriminator", "code", "uses", "maxUses", "expiresAt", "revokedAt", "createdAt", "action", "targetType", "targetId", "reason", "capabilities", "position", "memberCount", "approvalHash", "state", "approval", "identityGeneration", "policyHash", "governanceStateHash", "denId"),
  anyValue,
  { maxKeys: 14 },
);
const adminAnswers = fc.record({
  activeSecurityPolicy: fc.oneof(wrongType, fc.record({ policyHash: maybe(hostileText), policy: maybe(fc.record({ payload: maybe(fc.record({ controls: maybe(fc.dictionary(fc.constantFrom("identityAdmission", "roomIdentityAdmission", "deviceAdmission", "identityGenerationChange"), maybe(hostileText))), overrideMode: maybe(hostileText) })) })) })),
  securityApprovals: listAnswer(serviceRecord, "approvalHash"),
  denAdmissionRequests: listAnswer(serviceRecord, "id"),
  denDiscoverySettings: fc.oneof(wrongType, fc.record({ discoverable: maybe(fc.boolean()), joinPolicy: maybe(fc.constantFrom("open", "invite")) })),
  invites: listAnswer(serviceRecord, "id"),
  bans: listAnswer(serviceRecord, "accountId"),
  audit: listAnswer(serviceRecord, "id"),
  bots: listAnswer(serviceRecord, "id"),
  listDenUserTypes: listAnswer(serviceRecord, "id"),
  memberTimeouts: listAnswer(serviceRecord, "accountId"),
});
const hostileDen = fc.record({ name: hostileText, description: hostileText, iconDataUrl: fc.oneof(fc.constant(null), hostileText) });

async function administrationHolds(denFields: { name: string; description: string; iconDataUrl: string | null }, answered: Record<string, unknown>) {
  answers.current = new Map(Object.entries(answered));
  const den = { id: "d1", role: "owner", displayName: "Ada", memberCount: 2, joinPolicy: "invite", ...denFields } as Den;
  try {
    render(<DenAdministrationPanel {...panelProps({ den, rooms: [], members: [member("acct-me", "Ada", "owner"), member("acct-grace", "Grace")], currentAccountId: "acct-me" })} />, { onCaughtError: ROOT_FAILURE_OPTIONS.onCaughtError });
    const dialog = screen.getByRole("dialog");
    for (const tab of ADMIN_TABS) {
      await act(async () => {
        fireEvent.click(within(dialog).getByRole("button", { name: tab }));
      });
      expect(screen.getByRole("dialog")).toBe(dialog);
    }
    expect(within(dialog).queryByText("This section cannot be displayed.")).toBeNull();
  } finally {
    cleanup();
  }
}

// ---- The runs and what they found ----------------------------------------------------------

/**
 * Cases the runs shrank to while this client still failed on them, kept so that each is
 * tried on every run. (How they failed then: in the first column.)
 */
const listed = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  senderAccountId: "acct-mallory",
  senderDisplayName: "Mallory",
  senderHandle: "mallory#0666",
  keyVersion: 1,
  createdAt: "2026-03-01T10:00:30.000Z",
  receivedAt: "2026-03-01T10:00:30.000Z",
  nonce: "n",
  ciphertext: "c",
  ...extra,
});
const event = (startsAt: string) => JSON.stringify({ v: 3, kind: "event", text: "", calendarEvent: { title: "Meetup", description: "", startsAt } });
const poll = (closesAt: string) =>
  JSON.stringify({ v: 3, kind: "poll", text: "", poll: { question: "Lunch?", options: [{ id: "o1", label: "Yes" }, { id: "o2", label: "No" }], closesAt } });
const BLANK_DEN = { name: "", description: "", iconDataUrl: null };
const QUIET_ANSWERS = {
  activeSecurityPolicy: {},
  securityApprovals: [],
  denAdmissionRequests: [],
  denDiscoverySettings: {},
  invites: [],
  bans: [],
  audit: [],
  bots: [],
  listDenUserTypes: [],
  memberTimeouts: [],
};

const FOUND: { failed: string; sent: { listed: Record<string, unknown>; plaintext: string }[] }[] = [
  { failed: "seed 44044, shrunk: a listed message without its fields (RangeError: Invalid time value)", sent: [{ listed: {}, plaintext: '{"v":1,"kind":"message"}' }] },
  { failed: "reported: an event starting 2030-05-04T18:30+01 (RangeError: Invalid time value)", sent: [{ listed: listed("m1"), plaintext: event("2030-05-04T18:30+01") }] },
  { failed: "reported: a poll closing 2030-05-04T10:00:00,5Z (RangeError: Invalid time value)", sent: [{ listed: listed("m1"), plaintext: poll("2030-05-04T10:00:00,5Z") }] },
  { failed: "reported: an event starting 2030-05-04T10:00-00 (RangeError: Invalid time value)", sent: [{ listed: listed("m1"), plaintext: event("2030-05-04T10:00-00") }] },
  { failed: "reported: a sending time of \"not a date\" (RangeError: Invalid time value)", sent: [{ listed: listed("m1", { createdAt: "not a date" }), plaintext: '{"v":3,"kind":"message","text":"hi"}' }] },
];
const FOUND_MEMBERS: { failed: string; answer: unknown }[] = [
  { failed: "seed 44044, shrunk: a member with only a role (TypeError: reading 'charAt')", answer: [{ role: "owner" }] },
];
const FOUND_ADMINISTRATION: { failed: string; den: { name: string; description: string; iconDataUrl: string | null }; answers: Record<string, unknown> }[] = [
  { failed: "seed 44044, shrunk: invites answered with a text (TypeError: invites.map is not a function)", den: BLANK_DEN, answers: { ...QUIET_ANSWERS, invites: "" } },
  { failed: "seed 5, shrunk: a bot without capabilities (TypeError: reading 'join')", den: BLANK_DEN, answers: { ...QUIET_ANSWERS, bots: [{}] } },
];

describe("hostile input in the signed-in window", () => {
  it.each(FOUND)("found: $failed", ({ sent }) => timelineHolds(sent));
  it.each(FOUND_MEMBERS)("found: $failed", ({ answer }) => membersHold(answer));
  it.each(FOUND_ADMINISTRATION)("found: $failed", async ({ den, answers: answered }) => administrationHolds(den, answered));

  it("a timeline of hostile payloads and service fields keeps the shell and the messages around them", () => {
    fc.assert(
      fc.property(fc.array(sentMessage, { maxLength: 12 }), (sent) => timelineHolds(sent)),
      { seed: HOSTILE_INPUT_SEED, numRuns: RUNS.timeline },
    );
  }, PROPERTY_TIMEOUT_MS);

  it("a 20,000-message page keeps the shell and its newest messages", () => {
    fc.assert(
      fc.property(sentMessage, (one) => timelineHolds(Array.from({ length: 20_000 }, (_, i) => ({ ...one, listed: { ...one.listed, id: `bulk-${i}` } })))),
      { seed: HOSTILE_INPUT_SEED, numRuns: 3 },
    );
  }, PROPERTY_TIMEOUT_MS);

  it("a hostile member list keeps the shell and the members around it", () => {
    fc.assert(fc.property(listAnswer(serviceMember, "accountId"), (answer) => membersHold(answer)), {
      seed: HOSTILE_INPUT_SEED,
      numRuns: RUNS.members,
    });
  }, PROPERTY_TIMEOUT_MS);

  it("hostile administration answers keep every section", async () => {
    await fc.assert(
      fc.asyncProperty(hostileDen, adminAnswers, (den, answered) => administrationHolds(den, answered)),
      { seed: HOSTILE_INPUT_SEED, numRuns: RUNS.administration },
    );
  }, PROPERTY_TIMEOUT_MS);
});
