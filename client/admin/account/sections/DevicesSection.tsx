import { QRCodeSVG } from "qrcode.react";
import { useState } from "react";
import { apiClient } from "../../../engine/apiClient";
import type { EnrolledDevice, PendingOnboarding } from "../../../engine/apiTypes";
import { buildDeviceApproval, buildDeviceRevocation, deriveIdempotencyKey } from "../../../security/protocolObjects";
import { deviceComparisonCode, deviceComparisonPayload } from "../../../session/onboarding";
import { localDate, type AccountSectionProps } from "../accountFrame";
import { COMPARE_FIRST, QR_STYLES, REVOCATION_REASON } from "../accountRules";
import { SettingsHeading } from "./SettingsHeading";

/** A credential hash too short for a comparison code leaves the row shown but never approvable. */
function comparisonOf(hash: string): { code: string; payload: string } | null {
  try {
    return { code: deviceComparisonCode(hash), payload: deviceComparisonPayload(hash) };
  } catch {
    return null;
  }
}

export function DevicesSection(
  props: Readonly<
    AccountSectionProps & {
      devices: EnrolledDevice[];
      setDevices(list: EnrolledDevice[]): void;
      pending: PendingOnboarding[];
      setPending(list: PendingOnboarding[]): void;
    }
  >,
) {
  const { token, account, deviceId, credentialHash, deviceKeys, action, devices, setDevices, pending, setPending } = props;
  // Ticks are kept by onboarding id, so they survive the pending list's refreshes.
  const [compared, setCompared] = useState<ReadonlySet<string>>(new Set());

  const approve = (onboarding: PendingOnboarding) => {
    if (!compared.has(onboarding.id)) {
      action.setError(COMPARE_FIRST);
      return;
    }
    void action.run(async () => {
      const authorization = await buildDeviceApproval(deviceKeys, deviceId, credentialHash, onboarding.credentialHash);
      await apiClient.authorizeDeviceOnboarding(token, onboarding.id, {
        authorization,
        idempotencyKey: await deriveIdempotencyKey(deviceKeys.signingPublicKey, `approve-${onboarding.id}`),
      });
      setPending(await apiClient.pendingDeviceOnboardings(token));
      return `${onboarding.deviceName} is authorized. It can now finish sign-in and verify its transparency proof.`;
    });
  };

  const remove = (device: EnrolledDevice) => {
    // Removal revokes the device's credential and sessions at once: ask first, naming it.
    if (!window.confirm(`Remove ${device.name}? Its credential and all its sessions are revoked immediately.`)) return;
    void action.run(async () => {
      const { revocation, signature } = await buildDeviceRevocation(
        deviceKeys,
        account.id,
        device.id,
        device.identityGeneration,
        device.credentialHash,
        REVOCATION_REASON,
      );
      await apiClient.revokeDeviceCredential(token, device.id, {
        revocation,
        signature,
        idempotencyKey: await deriveIdempotencyKey(deviceKeys.signingPublicKey, `revoke-${device.credentialHash}`),
      });
      setDevices(await apiClient.devices(token));
      return `${device.name} was removed.`;
    });
  };

  return (
    <section className="security-settings device-settings">
      <SettingsHeading
        eyebrow="Enrolled devices"
        title="Where you are signed in"
        lead="Den and room key admission comes from signed governance policy. Removing a device immediately revokes its credential and all server sessions."
      />
      <ul className="device-list">
        {pending.map((onboarding) => {
          const comparison = comparisonOf(onboarding.credentialHash);
          const ticked = compared.has(onboarding.id);
          return (
            <li className="device-row device-row--pending" key={`pending-${onboarding.id}`}>
              <strong>{onboarding.deviceName} · awaiting approval</strong>
              <p>
                Credential expires {localDate(onboarding.credential.expiresAt)} · verify the fingerprint on both devices before
                approving.
              </p>
              {comparison ? (
                <>
                  <QRCodeSVG value={comparison.payload} {...QR_STYLES.comparison} title="Device comparison code" />
                  <code className="safety-number">{comparison.code}</code>
                  <label className="checkbox-row">
                    <input
                      type="checkbox"
                      checked={ticked}
                      onChange={(event) => {
                        const next = new Set(compared);
                        if (event.target.checked) next.add(onboarding.id);
                        else next.delete(onboarding.id);
                        setCompared(next);
                      }}
                    />
                    I explicitly compared the QR or short code shown on the new device and it matches.
                  </label>
                  <button type="button" className="primary-button" disabled={action.busy || !ticked} onClick={() => approve(onboarding)}>
                    Approve trusted device
                  </button>
                </>
              ) : (
                <p className="field-help field-help--warning">This request has no valid comparison code and cannot be approved.</p>
              )}
            </li>
          );
        })}
        {devices.map((device) => (
          <li className="device-row" key={device.id}>
            <strong>
              {device.name}
              {device.current ? " · this device" : ""}
            </strong>
            <p>
              Last seen {localDate(device.lastSeenAt)} · credential generation {device.identityGeneration} · expires{" "}
              {localDate(device.credentialExpiresAt)}
            </p>
            {!device.current && (
              <button type="button" className="danger-button" disabled={action.busy} onClick={() => remove(device)}>
                Remove
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
