import { LatchIcon } from "../LatchIcon";

export function KeyWaitingCard({ direct = false }: Readonly<{ direct?: boolean }>) {
  return (
    <div className="key-waiting-card" role="status">
      <LatchIcon state="waiting" size={22} />
      <div>
        <p className="key-waiting-title">{direct ? "This conversation is waiting for its key." : "This room is waiting for its key."}</p>
        <p>
          {direct
            ? "An existing participant can share the key when one of their devices is online."
            : "An existing member can share it by opening this room while you are online."}
        </p>
      </div>
    </div>
  );
}
