import type { DenUserType } from "../../engine/apiTypes";
import { Name } from "../../ui/Name";

export interface UserGroupGridProps {
  groups: readonly DenUserType[];
  selected: readonly string[];
  disabled: boolean;
  onChange(selected: string[]): void;
}

/** One check box per user group; ticking adds the group's id, unticking removes it. */
export function UserGroupGrid({ groups, selected, disabled, onChange }: Readonly<UserGroupGridProps>) {
  return (
    <div className="admin-user-type-grid">
      {groups.map((group) => (
        <label key={group.id} className="admin-user-type-checkbox">
          <input
            type="checkbox"
            checked={selected.includes(group.id)}
            disabled={disabled}
            onChange={(event) =>
              onChange(event.target.checked ? [...selected, group.id] : selected.filter((id) => id !== group.id))
            }
          />
          <Name text={group.name} />
        </label>
      ))}
    </div>
  );
}
