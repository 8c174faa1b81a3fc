// The actions `ClientApp` hands out from the start-up script: the screen actions at once, and
// each session flow through the script file that holds the flows, fetched on first use (or
// earlier, by `preload`, while the person types). Only types come from `clientActions.ts`.

import type { ClientActions } from "./clientContext";
import type { FlowActions } from "./clientActions";
import { createScreenActions, type DenSelectionKeep, type ScreenContext } from "./screenActions";

/** Shown when the flows' script cannot be fetched (offline, or a newer build replaced it). */
export const FLOWS_UNAVAILABLE_TEXT = "Moxary could not load this step. Check the connection and try again.";

type AsyncFlow = Exclude<keyof FlowActions, "cancelQrSignIn">;

const ASYNC_FLOWS: readonly AsyncFlow[] = [
  "authenticate",
  "signIn",
  "register",
  "forgetLocalDevice",
  "signInWithQr",
  "signInWithRecoveryBundle",
  "submitEmailVerification",
  "requestVerificationResend",
  "requestPasswordReset",
  "finishPasswordReset",
  "requestAssistedRecovery",
  "refreshRecoveryChallenge",
  "finishAssistedRecovery",
  "unlockWithBiometricProfile",
  "toggleSystemNotifications",
  "enableScreenLock",
  "closeDeviceUnlockPrompt",
  "unlockScreen",
  "approveDeviceKeys",
  "loadAdmissionRequests",
  "grantAutomaticAdmissions",
];

/**
 * The actions over `context`. `loadFlows` answers the flows built over the same context, and
 * is asked once; a failed fetch is asked again by the next flow. A flow whose script cannot be
 * fetched keeps its promise (flows never reject): the page shows why and stays as it was.
 * `preload` fetches the flows without running one.
 */
export function deferredClientActions(
  context: ScreenContext,
  denSelectionKeep: DenSelectionKeep,
  loadFlows: (screen: ReturnType<typeof createScreenActions>) => Promise<FlowActions>,
): { actions: ClientActions; preload(): void } {
  const screen = createScreenActions(context, denSelectionKeep);
  let flows: Promise<FlowActions> | undefined;
  let loaded: FlowActions | undefined;
  let qrCancels = 0;
  const load = () => {
    const pending = (flows ??= loadFlows(screen).then((built) => (loaded = built)));
    pending.catch(() => {
      if (flows === pending) flows = undefined;
    });
    return pending;
  };

  const deferred = {} as Record<AsyncFlow, (...args: never[]) => Promise<void>>;
  for (const name of ASYNC_FLOWS) {
    deferred[name] = async (...args: never[]) => {
      const cancelsBefore = qrCancels;
      let actions: FlowActions;
      try {
        actions = await load();
      } catch {
        context.update({ busy: false, error: FLOWS_UNAVAILABLE_TEXT });
        return;
      }
      // A QR sign-in cancelled while its script was on the way never starts.
      if (name === "signInWithQr" && qrCancels !== cancelsBefore) return;
      return (actions[name] as (...args: never[]) => Promise<void>)(...args);
    };
  }

  const actions: ClientActions = {
    ...screen,
    ...(deferred as unknown as Omit<FlowActions, "cancelQrSignIn">),
    cancelQrSignIn() {
      qrCancels += 1;
      loaded?.cancelQrSignIn();
    },
  };
  return { actions, preload: () => void load().catch(() => undefined) };
}
