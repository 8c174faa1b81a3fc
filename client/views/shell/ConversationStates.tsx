import { Hourglass, LockKeyhole, MessageCircle } from "lucide-react";
import type { DirectConversation, OwnAdmissionRequest, Room } from "../../engine/apiTypes";
import { GOVERNANCE_TEXTS } from "../../engine/governance";
import { Name } from "../../ui/Name";

export function RestrictedRoom({ room }: Readonly<{ room: Room }>) {
  return (
    <div className="conversation-empty locked-room">
      <LockKeyhole className="locked-room-icon" size={34} aria-hidden="true" />
      <p className="eyebrow">Restricted room</p>
      <h2>
        #<Name text={room.name} /> is locked
      </h2>
      <p>You can see that this room exists, but its membership policy does not grant this account access.</p>
    </div>
  );
}

/**
 * This account's requests to join Dens, while a member must still grant them: a state that
 * lasts until the grant (or the request's end), not a passing notice.
 */
export function AdmissionWaiting({ requests }: Readonly<{ requests: readonly OwnAdmissionRequest[] }>) {
  const [only] = requests;
  return (
    <section className="admission-waiting" aria-labelledby="admission-waiting-heading" role="status">
      <Hourglass className="admission-waiting__icon" size={30} aria-hidden="true" />
      <p className="eyebrow">Admission requested</p>
      <h2 id="admission-waiting-heading" className="display-heading">
        {requests.length === 1 && only ? (
          <>
            Waiting to join <Name text={only.denName} />
          </>
        ) : (
          "Waiting to join"
        )}
      </h2>
      <p>{GOVERNANCE_TEXTS.admissionRequested}</p>
      {requests.length > 1 && (
        <ul className="admission-waiting__list">
          {requests.map((request) => (
            <li key={request.id}>
              <Name text={request.denName} />
              <span className="admission-waiting__as">
                {" as "}
                <Name text={request.displayName} />
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** The two ways into a first Den; creating one is the lead action unless a request already waits. */
function StartActions({ createFirst, onCreate, onJoin }: Readonly<{ createFirst: boolean; onCreate: () => void; onJoin: () => void }>) {
  return (
    <div className="empty-actions">
      <button type="button" className={createFirst ? "primary-button" : "secondary-button"} onClick={onCreate}>
        Create a Den
      </button>
      <button type="button" className="secondary-button" onClick={onJoin}>
        Join with an invite
      </button>
    </div>
  );
}

export function NoRoomChosen({
  hasDens,
  waiting,
  onCreate,
  onJoin,
}: Readonly<{ hasDens: boolean; waiting: readonly OwnAdmissionRequest[]; onCreate: () => void; onJoin: () => void }>) {
  if (waiting.length > 0) {
    return (
      <div className="conversation-empty conversation-placeholder">
        <AdmissionWaiting requests={waiting} />
        {!hasDens && <StartActions createFirst={false} onCreate={onCreate} onJoin={onJoin} />}
      </div>
    );
  }
  return (
    <div className="conversation-empty conversation-placeholder">
      <img src="/moxary-mark.svg" alt="" />
      {hasDens ? (
        <>
          <h2 className="display-heading">Choose a room</h2>
          <p>Rooms keep each conversation in its place.</p>
        </>
      ) : (
        <>
          <h2 className="display-heading">Build your first Den</h2>
          <p>A Den holds its members, rooms, roles, and encrypted conversation.</p>
          <StartActions createFirst onCreate={onCreate} onJoin={onJoin} />
        </>
      )}
    </div>
  );
}

export function NoDirectChosen() {
  return (
    <div className="conversation-empty conversation-placeholder">
      <MessageCircle size={34} aria-hidden="true" />
      <h2 className="display-heading">Private messages</h2>
      <p>Choose a conversation, or select a member inside a Den to start one.</p>
    </div>
  );
}

function requestLine(conversation: DirectConversation): string {
  if (conversation.blockedByMe) return "You blocked this account. Unblock it before a new request can be made.";
  if (conversation.blocked) return "Private messaging with this account is unavailable.";
  if (conversation.status === "declined") return "This private-message request was declined.";
  if (conversation.requestDirection === "incoming") return "This account would like to start an encrypted private conversation.";
  return "Your encrypted private-message request is waiting for a response.";
}

export function DirectRequestState({ conversation, busy, onAnswer }: Readonly<{ conversation: DirectConversation; busy: boolean; onAnswer: (accept: boolean) => void }>) {
  const answerable = conversation.status === "pending" && conversation.requestDirection === "incoming" && !conversation.blocked;
  return (
    <div className="conversation-empty">
      <MessageCircle size={40} aria-hidden="true" />
      <h2>
        <Name text={conversation.peerUsername} />
      </h2>
      <p>{requestLine(conversation)}</p>
      {answerable && (
        <div className="direct-request-hero-actions">
          <button type="button" className="primary-button" disabled={busy} onClick={() => onAnswer(true)}>
            Accept request
          </button>
          <button type="button" className="secondary-button" disabled={busy} onClick={() => onAnswer(false)}>
            Decline
          </button>
        </div>
      )}
    </div>
  );
}
