// The session flows' script file: what the sign-in page fetches while the person types, or
// when a flow starts. It brings the engine, the vault's key records and the security core.

export { refreshCheckpoint } from "../engine/transparency";
export { createFlowActions } from "../session/clientActions";
