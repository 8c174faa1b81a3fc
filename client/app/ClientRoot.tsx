import { closeSecureVault } from "../security/secureVault";
import { WindowFailurePage } from "../views/gate/WindowFailurePage";
import { FailureBoundary } from "../ui/FailureBoundary";
import { CompatibilityGate } from "./CompatibilityGate";

function lockVault(): void {
  void closeSecureVault().catch(() => undefined);
}

/**
 * The page's root: the gate and the client behind it, held by the last boundary. A failure
 * that reaches it ends the session (the vault is locked, and stays locked: nothing is drawn
 * again until the user reloads) and shows a page offering the reload.
 */
export function ClientRoot({ reload = () => window.location.reload() }: Readonly<{ reload?: () => void }>) {
  return (
    <FailureBoundary where="window" onFailure={lockVault} fallback={() => <WindowFailurePage onReload={reload} />}>
      <CompatibilityGate />
    </FailureBoundary>
  );
}
