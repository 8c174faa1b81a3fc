// The checkpoint refresh that follows every sign-in. The engine's transparency
// pinning plugs in here; until it is present this refresh has nothing to pin.

import type { EngineSession } from "../engine/engineSession";

export async function refreshAfterSignIn(_engine: EngineSession): Promise<unknown> {
  return undefined;
}
