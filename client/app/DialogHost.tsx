import {
  AccountSettings,
  CreateDenForm,
  DenAdministrationPanel,
  DenDiscoveryPanel,
  DenRecoverySetup,
  JoinDenForm,
  RoomKeyRecoveryForm,
} from "../admin";
import type { CreatedInvite } from "../engine/apiTypes";
import { webBaseUrl } from "../engine/config";
import {
  approveAdmissionRequest,
  changeMemberRole,
  changeRoomAccess,
  createRoomInDen,
  requestRoomRekey,
  submitGovernanceChange,
  updateDenPolicy,
  updateRoomSettings,
} from "../engine/governance";
import type { ClientContextValue } from "../session/clientContext";
import { RoomToolsForm } from "../views/composer/RoomToolsForm";
import { DeviceLockSetup } from "../views/lock/DeviceLockSetup";
import { latestEvidence } from "../views/report/reportRules";
import { SafetyReportForm } from "../views/report/SafetyReportForm";
import { NotificationSettings } from "../views/settings/NotificationSettings";
import type { ShellOperations } from "../views/shell/shellOperations";
import { InviteCard } from "../views/dialogs/InviteCard";
import { KeyApprovalReview } from "../views/dialogs/KeyApprovalReview";
import { Modal } from "../ui/Modal";
import { PinList } from "../views/dialogs/PinList";
import { RecoveryReminder } from "../views/dialogs/RecoveryReminder";
import { shownName } from "../ui/names";

export const RECOVERY_SETUP_OPEN = "Save and verify the recovery words before closing this setup.";

/** Every dialog of the signed-in window, each while its condition holds; later ones lie above earlier ones. */
export function DialogHost({ client, ops }: Readonly<{ client: ClientContextValue; ops: ShellOperations }>) {
  const { state, update, actions, views, engine } = client;
  const { modal, busy, error, session } = state;
  const username = session?.account.username ?? "";
  const den = views.selectedDen;
  const room = views.selectedRoom;
  const conversation = views.selectedDirect;
  const close = () => update({ modal: null });
  const closeWithError = () => update({ modal: null, error: null });
  const reloadDen = async () => {
    await Promise.all([actions.loadDens(), actions.loadRoomsAndMembers()]);
  };
  const withEngine = <A extends unknown[]>(work: (e: NonNullable<typeof engine>, ...args: A) => Promise<unknown>) =>
    async (...args: A): Promise<void> => {
      if (engine) await work(engine, ...args);
    };

  return (
    <>
      {modal === "create-den" && (
        <Modal title="Create a Den" eyebrow="A place with a door" onClose={closeWithError}>
          <CreateDenForm busy={busy} error={error} defaultDisplayName={username} onSubmit={(name, displayName) => void ops.createDen(name, displayName)} />
        </Modal>
      )}
      {state.denCreation && (
        <Modal title="Save your Den Recovery Secret" eyebrow="Required encrypted backup" tone="dark" onClose={() => update({ toast: RECOVERY_SETUP_OPEN })}>
          <DenRecoverySetup
            denName={state.denCreation.den.name}
            secret={state.denCreation.secret}
            busy={busy}
            error={error}
            onVerified={() => void ops.enableDenRecovery()}
            onNotice={actions.showToast}
            onPostpone={() => update({ denCreation: null, error: null })}
          />
        </Modal>
      )}
      {state.roomRecoveryRequest && !state.denCreation && (
        <Modal title={`Recover #${shownName(state.roomRecoveryRequest.room.name)}`} eyebrow="Den Recovery Secret" tone="dark" onClose={() => update({ roomRecoveryRequest: null })}>
          <RoomKeyRecoveryForm busy={busy} error={error} onSubmit={(secret) => void ops.recoverRoomKey(secret)} />
        </Modal>
      )}
      {modal === "join-den" && (
        <Modal title="Join a Den" eyebrow="Invitation required" onClose={closeWithError}>
          <JoinDenForm busy={busy} error={error} defaultDisplayName={username} onSubmit={(code, displayName) => void ops.joinWithInvite(code, displayName)} />
        </Modal>
      )}
      {modal === "discover" && session && (
        <DenDiscoveryPanel token={session.token} defaultDisplayName={username} onClose={close} onJoin={ops.joinDiscovered} onJoined={ops.afterDiscoveryJoin} />
      )}
      {modal === "invite" && state.invite && (
        <Modal title={`Invite to ${shownName((state.invite as Partial<CreatedInvite>).denName ?? den?.name ?? "this Den")}`} tone="dark" onClose={close}>
          <InviteCard invite={state.invite} webBaseUrl={webBaseUrl} onClose={close} onCopy={ops.copyInviteLink} />
        </Modal>
      )}
      {modal === "admin" && den && session && (
        <DenAdministrationPanel
          token={session.token}
          den={den}
          rooms={state.rooms}
          members={state.members}
          currentAccountId={session.account.id}
          initialTab={state.adminTab}
          onClose={close}
          onChanged={reloadDen}
          onNotice={actions.showToast}
          onUpdateMemberRole={withEngine(changeMemberRole)}
          onUpdatePolicy={withEngine(updateDenPolicy)}
          onApproveAdmission={withEngine(approveAdmissionRequest)}
          onRemoveMember={withEngine((e, member) =>
            submitGovernanceChange(e, den.id, { accountId: member.accountId, identityGeneration: member.identityGeneration }, "membership_revocation", null),
          )}
          onCreateRoom={withEngine((e, form) => createRoomInDen(e, den.id, form))}
          onUpdateRoom={withEngine(updateRoomSettings)}
          onRotateRoomKey={withEngine(requestRoomRekey)}
          onSetRoomAccess={withEngine(changeRoomAccess)}
        />
      )}
      {modal === "key-approvals" && (
        <Modal title="Review device keys" eyebrow="Encryption boundary" tone="dark" onClose={close}>
          <KeyApprovalReview approvals={views.visibleKeyApprovals} busy={busy} onApprove={(approval) => void actions.approveDeviceKeys(approval)} />
        </Modal>
      )}
      {modal === "pins" && (
        <Modal title={`Pinned in #${shownName(room?.name ?? "room")}`} eyebrow="Encrypted room index" tone="dark" onClose={close}>
          <PinList
            pins={views.pinnedMessages}
            onChoose={(message) => {
              close();
              document.getElementById(`message-${message.id}`)?.scrollIntoView({ behavior: "smooth", block: "center" });
            }}
          />
        </Modal>
      )}
      {modal === "room-tools" && room && (
        <Modal title="Create for this room" eyebrow="Encrypted room tools" tone="dark" onClose={close}>
          <RoomToolsForm busy={busy} onPoll={(q, o, c) => void ops.createPoll(q, o, c)} onEvent={(t, d, s) => void ops.createEvent(t, d, s)} />
        </Modal>
      )}
      {modal === "notification-settings" && (
        <Modal title="Notifications" eyebrow="Encrypted activity only" tone="dark" onClose={close}>
          <NotificationSettings
            state={state.notificationState}
            den={state.view === "den" ? den : null}
            room={state.view === "den" ? room : null}
            systemEnabled={state.systemNotificationsEnabled}
            onToggleSystem={() => void actions.toggleSystemNotifications()}
            onUpdate={ops.updateNotification}
            onMarkAllRead={ops.markAllRead}
          />
        </Modal>
      )}
      {modal === "device-unlock" && state.deviceUnlockStatus && (
        <Modal title="Secure this device" eyebrow="Local screen lock" tone="dark" onClose={() => void actions.closeDeviceUnlockPrompt(false)}>
          <DeviceLockSetup
            method={state.deviceUnlockStatus.method}
            reason={state.deviceUnlockStatus.available ? null : state.deviceUnlockStatus.reason || null}
            busy={state.unlockBusy}
            error={error}
            onEnable={() => void actions.enableScreenLock()}
            onNotNow={() => void actions.closeDeviceUnlockPrompt(false)}
            onDismiss={() => void actions.closeDeviceUnlockPrompt(true)}
          />
        </Modal>
      )}
      {modal === "recovery-reminder" && (
        <Modal title="Check your recovery plan" eyebrow="Suggested security check" tone="dark" onClose={close}>
          <RecoveryReminder onReview={() => update({ modal: "account-recovery" })} onLater={close} />
        </Modal>
      )}
      {(modal === "account" || modal === "account-recovery") && (
        <Modal title="Account settings" eyebrow="Identity and security" tone="dark" onClose={close}>
          {session && state.deviceKeys ? (
            <AccountSettings
              token={session.token}
              account={session.account}
              email={session.email}
              deviceId={session.deviceId}
              credentialHash={session.credentialHash}
              deviceKeys={state.deviceKeys}
              den={den}
              presence={state.presence}
              focusRecovery={modal === "account-recovery"}
              onPresenceChanged={(presence) => update({ presence })}
              onAccountChanged={(account) => update({ session: { ...session, account } })}
              onDenChanged={reloadDen}
              onNotice={actions.showToast}
              onBiometricProfilesChanged={actions.refreshBiometricProfiles}
            />
          ) : (
            <p>Unlock this device to manage the account.</p>
          )}
        </Modal>
      )}
      {modal === "report-direct" && conversation && (
        <Modal title={`Report ${shownName(conversation.peerUsername)}`} eyebrow="Safety report" tone="dark" onClose={closeWithError}>
          <SafetyReportForm busy={busy} error={error} latestMessage={latestEvidence(views.directTimeline)} onPreview={ops.previewReport} onSubmit={(hash) => void ops.submitReport(hash)} />
        </Modal>
      )}
    </>
  );
}
