import { Plus } from "lucide-react";
import { useState, type FormEvent } from "react";
import type { DenRole, DenUserType, RoomVisibility } from "../../engine/apiTypes";
import { UserGroupGrid } from "../shared/UserGroupGrid";
import { MINIMUM_ROLE_LABELS, ROOM_NAME_PATTERN, roomFormRecord, roomNameProblem, VISIBILITY_LABELS, type RoomForm } from "./roomForm";
import { FormError } from "../shared/FormError";
import { OptionList } from "../shared/OptionList";
import { useRefusal } from "../shared/useRefusal";

export interface CreateRoomFormProps {
  busy: boolean;
  /** The Den's user groups, already in display order. */
  userTypes: readonly DenUserType[];
  onCreate(form: RoomForm): Promise<void>;
}

export function CreateRoomForm({ busy, userTypes, onCreate }: Readonly<CreateRoomFormProps>) {
  const [name, setName] = useState("");
  const [topic, setTopic] = useState("");
  const [motd, setMotd] = useState("");
  const [category, setCategory] = useState("");
  const [allowed, setAllowed] = useState<string[]>([]);
  const [visibility, setVisibility] = useState<RoomVisibility>("open");
  const [minimumRole, setMinimumRole] = useState<DenRole>("member");
  const { refusal, check, clear } = useRefusal();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!check(roomNameProblem(name))) return;
    await onCreate(roomFormRecord({ name, topic, motd, category, allowedUserTypeIds: allowed, visibility, minimumRole }));
    // Visibility and minimum role keep their last values: rooms made in a row often share them.
    setName("");
    setTopic("");
    setMotd("");
    setCategory("");
    setAllowed([]);
  };

  return (
    <form className="create-room-form" noValidate onSubmit={(event) => void submit(event)} onChange={clear}>
      <input
        aria-label="Room name"
        value={name}
        onChange={(event) => setName(event.target.value)}
        placeholder="new-room"
        pattern={ROOM_NAME_PATTERN}
        title="Letters A–Z, digits, _ and - only"
        required
      />
      <input aria-label="Room topic" value={topic} onChange={(event) => setTopic(event.target.value)} placeholder="Room topic" maxLength={256} />
      <input aria-label="Room MOTD" value={motd} onChange={(event) => setMotd(event.target.value)} placeholder="Room MOTD" maxLength={512} />
      <input aria-label="Category" value={category} onChange={(event) => setCategory(event.target.value)} placeholder="Category" maxLength={48} />
      {userTypes.length > 0 ? (
        <UserGroupGrid groups={userTypes} selected={allowed} disabled={busy} onChange={setAllowed} />
      ) : (
        <p className="admin-help">Create user groups to lock this room behind member access levels.</p>
      )}
      <select aria-label="Visibility" value={visibility} onChange={(event) => setVisibility(event.target.value as RoomVisibility)}>
        <OptionList options={VISIBILITY_LABELS} />
      </select>
      <select aria-label="Minimum role" value={minimumRole} onChange={(event) => setMinimumRole(event.target.value as DenRole)}>
        <OptionList options={MINIMUM_ROLE_LABELS} />
      </select>
      <FormError error={refusal} />
      <button type="submit" className="primary-button" disabled={busy}>
        <Plus size={16} aria-hidden="true" /> Create room
      </button>
    </form>
  );
}
