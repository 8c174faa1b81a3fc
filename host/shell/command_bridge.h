// The page-to-host command bridge.
//
// Contract for pages (the client's host bridge and title bar rely on it):
//
//   window.__SHELL_INTERNALS__.invoke(cmd: string, args: object) -> Promise
//
// is defined before any page script runs (injected at document start into the window's own
// pages only). The promise resolves with the command's JSON answer (a record, a number, a
// boolean or null) or rejects with exactly one string, never an Error object.
//
// - Service commands are named "plugin:<service>|<command>" (e.g. "plugin:vault|initialize").
//   Each is checked against the window's allow-list first; a refused call rejects with
//   "Command <full name> not allowed by ACL" and never reaches the service. An allowed command
//   that its service does not implement rejects with "Command <command> not found".
// - The host's own commands are bare names (`device_unlock_status`, `verify_device_unlock`,
//   `reset_secure_storage`, `reset_all_incompatible_secure_storage`) and are not gated by the
//   allow-list, but only a local page may call them (else "Command <name> not allowed by
//   ACL"); any other bare name rejects with "Command <name> not found".
// - A local page is the window's top frame showing one of the application's own pages. The
//   script message channel exists in every frame, so the injected bridge (top frame only)
//   signs each message with a token the host drew for this run; a message without it (another
//   frame's own channel) counts as coming from a foreign page.
// - Arguments are passed by key; a missing or mistyped argument rejects with a text naming the
//   key.
//
// Transport (WebKitGTK back end): the injected script posts {"cmd", "args"} as JSON text to the
// script message handler "shell" and gets back {"ok": true, "value": …} or {"ok": false,
// "error": "…"} as JSON text; see host/shell/scripts/bridge.js.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "context/command_allow_list.h"
#include "shell/page_call.h"
#include "shell/service.h"

namespace moxary::shell {

// Handles a bare (non-"plugin:") command; answers it and returns true, or returns false
// without answering when it does not know the name.
using NativeCommandHandler = std::function<bool(PageCall&)>;

class CommandBridge {
 public:
  CommandBridge(const context::CommandAllowList& allow_list,
                std::map<std::string, std::shared_ptr<Service>, std::less<>>& services,
                NativeCommandHandler native);

  void dispatch(PageCall call);

 private:
  const context::CommandAllowList& allow_list_;
  std::map<std::string, std::shared_ptr<Service>, std::less<>>& services_;
  NativeCommandHandler native_;
};

}  // namespace moxary::shell
