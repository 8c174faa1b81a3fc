// What a session flow (sign-in, pairing, recovery, sign-out) works with. `ClientApp`
// provides one over its state; tests build one over a plain state holder. Flows
// are plain async functions of it, so none of them needs React.

import type { EngineSession } from "../engine/engineSession";
import type { Session } from "../engine/apiTypes";
import type { DeviceKeys } from "../security/deviceKeys";
import type { ClientRefs, ClientState, ClientStateUpdate } from "./clientState";

export interface FlowContext {
  /** The newest state (not that of the last redraw). */
  state(): ClientState;
  update(update: ClientStateUpdate): void;
  refs: ClientRefs;
  /** A passing message; a newer one replaces it. */
  showToast(text: string): void;
  /** Replaces the page address without a navigation (e-mail links, "/"). */
  replaceAddress(url: string): void;
  /** The platform's user agent text (device names depend on it). */
  userAgent: string;
  /** The engine's view of a session that has just been obtained. */
  engineSessionFor(session: Session, deviceKeys: DeviceKeys): EngineSession;
  /** The engine's transparency refresh after a sign-in (pins the newest checkpoint). */
  refreshCheckpoint(engine: EngineSession): Promise<unknown>;
  /** Waits; tests make time pass on their own clock. */
  sleep(ms: number): Promise<void>;
  now(): number;
}

/** Runs a screen's flow: busy while it runs, error cleared at its start and set to its failure. */
export async function runFlow(
  context: FlowContext,
  work: () => Promise<void>,
  onError: (error: unknown) => Partial<ClientState>,
  start: Partial<ClientState> = {},
): Promise<void> {
  context.update({ busy: true, error: null, ...start });
  try {
    await work();
  } catch (error) {
    context.update(onError(error));
  } finally {
    context.update({ busy: false });
  }
}
