import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { AUDIT_ACTIONS } from "./auditEntries";

// The double records its audit actions as literals in its route files; each must read as words.
it("has words for every action the service double records", () => {
  const source = join(import.meta.dirname, "../../../testing/service/src");
  const text = readdirSync(source)
    .filter((name) => name.endsWith(".ts"))
    .map((name) => readFileSync(join(source, name), "utf8"))
    .join("\n");
  const recorded = new Set([...text.matchAll(/(?:audit|membersChanged)\(d, (?:ban \? )?"([a-z_.]+)"(?: : "([a-z_.]+)")?/g)].flatMap((m) => [m[1], m[2]]).filter(Boolean));
  // Two are recorded under a name made from the signed object's action.
  for (const action of ["membership_grant", "membership_revocation", "role_grant", "role_revocation"]) recorded.add(`governance.${action}`);
  for (const action of ["den_identity_admission", "identity_generation_change", "room_identity_admission", "device_admission"]) recorded.add(`approval.${action}`);
  expect(recorded.size).toBeGreaterThan(20);
  expect([...recorded].filter((action) => !Object.hasOwn(AUDIT_ACTIONS, action!))).toEqual([]);
});
