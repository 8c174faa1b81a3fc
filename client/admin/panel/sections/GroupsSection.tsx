import { Users } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { DenUserType } from "../../../engine/apiTypes";
import { firstProblem, integerProblem, LIMITS, POSITION_LIMIT, textProblem } from "../../rules/fieldRules";
import { plural, useSectionLoad, type SectionProps } from "../panelFrame";
import { SectionHeading } from "./SectionHeading";
import { shownName } from "../../../ui/names";
import { Handle, Name } from "../../../ui/Name";
import { NameInput } from "../../../ui/NameInput";

interface GroupEdit {
  name: string;
  position: number;
}

/** An emptied number field counts as 0. */
function positionOf(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) ? 0 : value;
}

/** Why a group's name or position would be refused, or null. */
function groupProblem(edit: GroupEdit): string | null {
  return firstProblem(textProblem(edit.name, LIMITS.groupName), integerProblem(edit.position, POSITION_LIMIT));
}

export function GroupsSection(props: Readonly<SectionProps>) {
  const { panel, busy, isAdmin, act, setError, groups, loadGroups } = props;
  const { token, den } = panel;
  const [edits, setEdits] = useState<Record<string, GroupEdit>>({});
  const [newName, setNewName] = useState("");
  const [newPosition, setNewPosition] = useState(0);
  useEffect(() => setEdits(Object.fromEntries(groups.map((group) => [group.id, { name: group.name, position: group.position }]))), [groups]);
  useSectionLoad(props, isAdmin, loadGroups);

  const create = (event: FormEvent) => {
    event.preventDefault();
    const name = newName;
    const problem = groupProblem({ name, position: newPosition });
    if (problem) {
      setError(problem);
      return;
    }
    void act(async () => {
      await apiClient.createDenUserType(token, den.id, { name, position: newPosition });
      await loadGroups();
      setNewName("");
      setNewPosition(0);
      return `${name} created.`;
    });
  };
  const editOf = (group: DenUserType) => edits[group.id] ?? { name: group.name, position: group.position };
  const locked = !isAdmin || busy;

  return (
    <div className="admin-stack">
      <SectionHeading title="User groups" lead="Create named access groups and assign members to control room visibility." />
      {isAdmin && (
        <form className="group-create-form" noValidate onSubmit={create}>
          <label>
            Group name
            <NameInput value={newName} maxLength={48} required onChange={(event) => setNewName(event.target.value)} />
          </label>
          <label>
            Position
            <input type="number" min={0} max={POSITION_LIMIT.max} step={1} value={newPosition} onChange={(event) => setNewPosition(positionOf(event.target.value))} />
          </label>
          <button type="submit" className="primary-button" disabled={busy || newName.trim() === ""}>
            <Users size={16} aria-hidden="true" /> Create group
          </button>
        </form>
      )}
      <div className="admin-list">
        {groups.length === 0 ? (
          <p className="admin-empty">No user groups yet. Create one above.</p>
        ) : (
          groups.map((group) => {
            const edit = editOf(group);
            const same = edit.name === group.name && edit.position === group.position;
            const change = (patch: Partial<GroupEdit>) => setEdits((all) => ({ ...all, [group.id]: { ...edit, ...patch } }));
            return (
              <article className="group-admin-row" key={group.id}>
                <div>
                  <strong>
                    <Name text={group.name} />
                  </strong>
                  <p>{plural(group.memberCount, "member")}</p>
                </div>
                <label>
                  Name
                  <NameInput value={edit.name} disabled={locked} onChange={(event) => change({ name: event.target.value })} />
                </label>
                <label>
                  Position
                  <input
                    type="number"
                    min={0}
                    max={POSITION_LIMIT.max}
                    step={1}
                    value={edit.position}
                    disabled={locked}
                    onChange={(event) => change({ position: positionOf(event.target.value) })}
                  />
                </label>
                <button
                  type="button"
                  className="secondary-button"
                  disabled={locked || same}
                  onClick={() => {
                    const problem = groupProblem(edit);
                    if (problem) {
                      setError(problem);
                      return;
                    }
                    void act(async () => {
                      await apiClient.updateDenUserType(token, den.id, group.id, { name: edit.name, position: edit.position });
                      await loadGroups();
                      return `${edit.name} updated.`;
                    });
                  }}
                >
                  Save
                </button>
                <button
                  type="button"
                  className="secondary-button danger-button"
                  disabled={locked}
                  onClick={() => {
                    if (!window.confirm(`Delete user group ${shownName(group.name)}?`)) return;
                    void act(async () => {
                      await apiClient.deleteDenUserType(token, den.id, group.id);
                      await loadGroups();
                      return `${shownName(group.name)} removed.`;
                    });
                  }}
                >
                  Delete
                </button>
              </article>
            );
          })
        )}
      </div>
    </div>
  );
}
