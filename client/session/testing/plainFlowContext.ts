// The context `ClientApp` gives the session's flows, over a plain state holder: what a test of a
// flow needs when it does not watch notices, the address or the clock.

import { applyClientUpdate, createClientRefs, initialClientState, type ClientStateUpdate } from "../clientState";
import type { FlowContext } from "../flowContext";
import { buildEngineSession } from "../useClientStore";

export function plainFlowContext(): FlowContext {
  const refs = createClientRefs(initialClientState);
  const update = (change: ClientStateUpdate) => {
    refs.stateRef.current = applyClientUpdate(refs.stateRef.current, change);
  };
  return {
    state: () => refs.stateRef.current,
    update,
    refs,
    showToast: () => undefined,
    replaceAddress: () => undefined,
    userAgent: "Linux",
    engineSessionFor: (session, keys) => buildEngineSession(session, keys, refs, update),
    refreshCheckpoint: async () => undefined,
    sleep: async () => undefined,
    now: () => Date.now(),
  };
}
