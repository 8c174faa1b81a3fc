import { useCallback, useEffect, useRef, useState } from "react";
import { CLIENT_UPGRADE_REQUIRED_EVENT } from "../engine/api";
import { CompatibilityStatusPage } from "../views/gate/CompatibilityStatusPage";
import { ProtocolCutoverPage } from "../views/gate/ProtocolCutoverPage";
import { ClientApp } from "./ClientApp";
import { CHECKING, CompatibilityMonitor, gatePage, type CheckOutcome, type GateState } from "../session/compatibilityCheck";
import { errorMessage } from "../session/errorMessage";
import { isProtocolCutoverAccepted, runCleanSecurityReset } from "../session/protocolCutover";

/**
 * The root of the client. Nothing behind it (vault, session, keys) is used
 * until the service has answered that it is healthy and that this build may
 * connect; whenever that stops being so, the client proper is torn down.
 */
export function CompatibilityGate() {
  const [gate, setGate] = useState<GateState>(CHECKING);
  const [serverOnline, setServerOnline] = useState(false);
  const [cutoverAccepted, setCutoverAccepted] = useState(isProtocolCutoverAccepted);
  const [resetConfirmed, setResetConfirmed] = useState(false);
  const [resetBusy, setResetBusy] = useState(false);
  const [resetError, setResetError] = useState<string | undefined>(undefined);
  const resetRunning = useRef(false);

  useEffect(() => {
    const monitor = new CompatibilityMonitor({
      onOutcome: ({ gate: next, serverOnline: online }: CheckOutcome) => {
        // A check finding what the last one found keeps the state: nothing is drawn again.
        setGate((shown) => (JSON.stringify(shown) === JSON.stringify(next) ? shown : next));
        if (online !== undefined) setServerOnline(online);
      },
    });
    const onUpgradeRequired = () => monitor.recheckAfterUpgradeRequired();
    window.addEventListener(CLIENT_UPGRADE_REQUIRED_EVENT, onUpgradeRequired);
    monitor.start();
    return () => {
      window.removeEventListener(CLIENT_UPGRADE_REQUIRED_EVENT, onUpgradeRequired);
      monitor.stop();
    };
  }, []);

  const onReset = useCallback(async () => {
    if (!resetConfirmed || resetRunning.current) return;
    if (gate.state !== "compatibility" || !gate.value.compatible) return;
    resetRunning.current = true;
    setResetBusy(true);
    setResetError(undefined);
    try {
      await runCleanSecurityReset();
      setCutoverAccepted(true);
      setResetConfirmed(false);
    } catch (error) {
      setResetError(errorMessage(error));
    } finally {
      resetRunning.current = false;
      setResetBusy(false);
    }
  }, [gate, resetConfirmed]);

  const shown = gatePage(gate, cutoverAccepted);
  switch (shown.page) {
    case "app":
      // The client proper mounts here, and only here.
      return <ClientApp serverOnline={serverOnline} />;
    case "update":
    case "reset":
      return (
        <ProtocolCutoverPage
          value={shown.value}
          confirmed={resetConfirmed}
          busy={resetBusy}
          error={resetError}
          onConfirmedChange={setResetConfirmed}
          onReset={() => void onReset()}
        />
      );
    case "status":
      return <CompatibilityStatusPage state={shown.state} />;
  }
}
