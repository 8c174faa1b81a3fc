// One user step, one save of the vault file.

import type { EngineSession, EngineVault } from "./engineSession";

/**
 * Runs a step whose vault writes share a single save: each write is staged at once (reads
 * see it) and the step completes only once one save holds them all, so what it stored is on
 * the device's storage before it reports done. In the desktop window every save re-encrypts
 * the whole file under a fresh, deliberately slow key derivation, and a step writing three
 * records one after another would otherwise wait for three of them. A step that fails still
 * saves what it staged (a key stored before the failure must not be lost with it).
 */
export async function inOneSave<T>(engine: EngineSession, step: (engine: EngineSession) => Promise<T>): Promise<T> {
  const { vault } = engine;
  const flush = vault.secureFlush?.bind(vault);
  if (!flush) return step(engine);
  const staged: EngineVault = {
    secureGet: (key) => vault.secureGet(key),
    secureSet: (key, value) => vault.secureSet(key, value, { durable: false }),
    secureRemove: (key) => vault.secureRemove(key, { durable: false }),
    secureFlush: flush,
    ...(vault.changeMark && { changeMark: vault.changeMark.bind(vault) }),
  };
  let answer: T;
  try {
    answer = await step({ ...engine, vault: staged });
  } catch (error) {
    await flush().catch(() => undefined);
    throw error;
  }
  await flush();
  return answer;
}
