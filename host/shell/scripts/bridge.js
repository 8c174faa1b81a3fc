// The page-to-host command bridge, injected by the desktop host at document start.
//
//   window.__SHELL_INTERNALS__.invoke(cmd: string, args: object) -> Promise
//
// resolves with the command's JSON answer or rejects with exactly one string (the host's error
// text). Service commands are "plugin:<service>|<command>" and are checked against the window's
// allow-list; the host's own commands are bare names. The full contract is documented in
// host/shell/command_bridge.h.
(() => {
  "use strict";
  if (window.__SHELL_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.shell;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // Put in by the host for this run. The message channel exists in every frame, but only this
  // script, injected into the top frame alone, knows the token; the host refuses messages
  // without it. Joined in as text, so no page hook (toJSON, a replaced stringify) ever sees it.
  const token = "__MOXARY_BRIDGE_TOKEN__";

  async function invoke(cmd, args) {
    let message;
    try {
      if (typeof cmd !== "string") throw new TypeError("the command name must be a string");
      const call = stringify({ cmd, args: args === undefined || args === null ? {} : args });
      message = '{"token":"' + token + '",' + call.slice(1);
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    // The host sends its answer ({"ok": …}) as the reply's error text, so it arrives as the
    // message of a rejection (the host makes no script values: see gtk_platform.cc). Any other
    // outcome is WebKit's own failure to deliver.
    let failure = "the host did not answer";
    try {
      await post(message);
    } catch (error) {
      failure = error && typeof error.message === "string" ? error.message : String(error);
    }
    let answer;
    try {
      answer = parse(failure);
    } catch {
      answer = null;
    }
    if (!answer || typeof answer !== "object" || typeof answer.ok !== "boolean") throw String(failure);
    if (answer.ok) return answer.value === undefined ? null : answer.value;
    throw String(answer.error);
  }

  Object.defineProperty(window, "__SHELL_INTERNALS__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
