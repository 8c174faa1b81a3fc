import { describe, expect, it, vi } from "vitest";
import type { FlowActions } from "./clientActions";
import { applyClientUpdate, createClientRefs, initialClientState, type ClientStateUpdate } from "./clientState";
import { deferredClientActions, FLOWS_UNAVAILABLE_TEXT } from "./deferredActions";
import type { ScreenContext } from "./screenActions";

function screenContext(): ScreenContext {
  const refs = createClientRefs(initialClientState);
  return {
    state: () => refs.stateRef.current,
    update: (change: ClientStateUpdate) => {
      refs.stateRef.current = applyClientUpdate(refs.stateRef.current, change);
    },
    refs,
    showToast: () => undefined,
    replaceAddress: () => undefined,
  };
}

/** Flows that record their calls; a QR sign-in waits until cancelled. */
function recordingFlows(calls: string[]): FlowActions {
  let cancelQr = () => undefined as void;
  return new Proxy({} as FlowActions, {
    get: (_target, name: string) => {
      // Not a promise: resolving to these flows must not call them.
      if (name === "then") return undefined;
      if (name === "cancelQrSignIn") return () => cancelQr();
      if (name === "signInWithQr") {
        return () => {
          calls.push(name);
          return new Promise<void>((resolve) => (cancelQr = resolve));
        };
      }
      return async (...args: unknown[]) => {
        calls.push(`${name}(${args.map((arg) => JSON.stringify(arg)).join(",")})`);
      };
    },
  });
}

describe("actions whose flows come in a script of their own", () => {
  it("the screen actions need no fetch; the first flow fetches the flows once, later ones share them", async () => {
    const context = screenContext();
    const calls: string[] = [];
    const loadFlows = vi.fn(async () => recordingFlows(calls));
    const { actions } = deferredClientActions(context, { current: null }, loadFlows);

    actions.openPasswordReset();
    actions.selectDen("den-1");
    expect(context.state()).toMatchObject({ passwordResetMode: true, selectedDenId: "den-1" });
    expect(loadFlows).not.toHaveBeenCalled();

    await Promise.all([actions.requestPasswordReset("a@example.org"), actions.submitEmailVerification("token")]);
    await actions.finishPasswordReset("t", "a@example.org", "new password 12");
    expect(loadFlows).toHaveBeenCalledTimes(1);
    expect(calls).toEqual([
      'requestPasswordReset("a@example.org")',
      'submitEmailVerification("token")',
      'finishPasswordReset("t","a@example.org","new password 12")',
    ]);
  });

  it("a flow whose script cannot be fetched says so, settles, and the next flow asks again", async () => {
    const context = screenContext();
    const calls: string[] = [];
    const loadFlows = vi
      .fn<() => Promise<FlowActions>>()
      .mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module"))
      .mockResolvedValue(recordingFlows(calls));
    const { actions } = deferredClientActions(context, { current: null }, loadFlows);
    context.update({ busy: true });

    await expect(actions.authenticate("login", { email: "a@example.org", password: "p", username: "", totpCode: "" })).resolves.toBeUndefined();
    expect(context.state()).toMatchObject({ busy: false, error: FLOWS_UNAVAILABLE_TEXT });
    expect(calls).toEqual([]);

    await actions.requestVerificationResend();
    expect(loadFlows).toHaveBeenCalledTimes(2);
    expect(calls).toEqual(["requestVerificationResend()"]);
  });

  it("a QR sign-in cancelled while its script is on the way never starts; one started later runs and cancels", async () => {
    const context = screenContext();
    const calls: string[] = [];
    let arrive!: (flows: FlowActions) => void;
    const { actions, preload } = deferredClientActions(context, { current: null }, () => new Promise((resolve) => (arrive = resolve)));

    preload();
    const first = actions.signInWithQr("moxary-qr:1", "passphrase");
    actions.cancelQrSignIn();
    arrive(recordingFlows(calls));
    await first;
    expect(calls).toEqual([]);

    const second = actions.signInWithQr("moxary-qr:2", "passphrase");
    await vi.waitFor(() => expect(calls).toEqual(["signInWithQr"]));
    actions.cancelQrSignIn();
    await second;
  });
});
