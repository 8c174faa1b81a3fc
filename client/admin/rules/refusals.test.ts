// The service's refusals, as the management screens word them: each provoked over the
// double, so a code the double renames is caught here rather than shown raw to a person.
import { admitMember, createTestAccount, createTestDen, type TestAccount } from "../../engine/testing/engineHarness";
import { beforeAll, expect, it } from "vitest";
import { apiClient } from "../../engine/apiClient";
import type { Den, Room } from "../../engine/apiTypes";
import { changeMemberRole, createRoomInDen } from "../../engine/governance";
import { REFUSAL_TEXTS, refusalMessage } from "./refusals";

let owner: TestAccount;
let sailor: TestAccount;
let den: Den;
let room: Room;

beforeAll(async () => {
  [owner, sailor] = await Promise.all([createTestAccount("keeper"), createTestAccount("sailor")]);
  ({ den, room } = await createTestDen(owner, "Refusals"));
  await admitMember(owner, den.id, sailor, "Sailor");
  await apiClient.createDenUserType(owner.token, den.id, { name: "Crew", position: 0 });
});

async function refusal(attempt: () => Promise<unknown>): Promise<string> {
  try {
    await attempt();
  } catch (failure) {
    return refusalMessage(failure);
  }
  throw new Error("the service took it");
}

it.each<[string, () => Promise<unknown>, string]>([
  ["a room name the Den has in other case", () => createRoomInDen(owner.session, den.id, { name: "GENERAL", allowedUserTypeIds: [], visibility: "open", minimumRole: "member" }), REFUSAL_TEXTS.room_name_taken!],
  ["a logo that is not base64", () => apiClient.updateDen(owner.token, den.id, { name: "Refusals", description: "", iconDataUrl: "data:image/png;base64,!!!!" }), "Choose a PNG, JPEG, or WebP image no larger than 256 KiB."],
  ["the Den's last room deleted", () => apiClient.deleteRoom(owner.token, room.id), REFUSAL_TEXTS.last_room!],
  ["a user group name taken in other case", () => apiClient.createDenUserType(owner.token, den.id, { name: "crew", position: 1 }), REFUSAL_TEXTS.user_type_exists!],
  ["a member taking the owner's name in other case", () => apiClient.updateDisplayName(sailor.token, den.id, owner.username.toUpperCase()), REFUSAL_TEXTS.display_name_taken!],
  ["a position past the service's limit", () => apiClient.createDenUserType(owner.token, den.id, { name: "Far", position: 2_000_000 }), "The position must be a whole number from 0 to 1,000,000."],
  ["a moderator timing out the owner", async () => {
    const member = (await apiClient.members(owner.token, den.id)).find((m) => m.accountId === sailor.accountId)!;
    await changeMemberRole(owner.session, den.id, member, "moderator");
    await apiClient.setMemberTimeout(sailor.token, den.id, owner.accountId, 60, "");
  }, REFUSAL_TEXTS.moderation_denied!],
])("%s", async (_name, attempt, text) => {
  expect(await refusal(attempt)).toBe(text);
});
