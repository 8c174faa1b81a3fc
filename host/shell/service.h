// A named service reachable from pages as "plugin:<name>|<command>".
#pragma once

#include <string_view>

#include "shell/page_call.h"

namespace moxary::shell {

class Application;

class Service {
 public:
  virtual ~Service() = default;
  // Called once when the application takes the service, before any command reaches it.
  virtual void attach(Application&) {}
  // Runs `command` (the part after "|") and answers through `call.respond`, now or later.
  // A command the service does not know answers not_found_text(command).
  virtual void invoke(std::string_view command, PageCall call) = 0;
  // Called once on the main thread when the event loop has ended and every queued command has
  // run: what the service still holds in memory is put away (the vault writes its unsaved changes).
  virtual void shutdown() {}
};

}  // namespace moxary::shell
