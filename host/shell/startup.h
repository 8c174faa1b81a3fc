// Process start-up: from main to the running event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/application_context.h"
#include "platform/platform.h"
#include "shell/application.h"

namespace moxary::shell {

struct RunOptions {
  std::function<context::EmbeddedAssetDescription()> assets;
  // Builds the context on the start-up thread; create_context unless a test replaces it.
  std::function<context::ApplicationContext(context::EmbeddedAssetDescription)> make_context =
      context::create_context;
  std::function<std::unique_ptr<platform::Platform>()> make_platform;
  bool automation = false;
  // Prints the time from the start of run() to the first page load, then closes (benchmarks).
  bool measure_startup = false;
};

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
// How long ending may take once the event loop has ended and the vault has written its changes.
inline constexpr std::chrono::milliseconds kExitGrace{1500};

// Builds the context on a thread with an 8 MiB stack and waits for it. On failure prints the
// message to standard error and ends the process with exit code 101.
context::ApplicationContext build_context_on_startup_thread(const RunOptions& options);

// The set-up hook: creates the local data folder and registers the vault service with the salt
// file "stronghold-salt" in it. Touches no other file and derives no key.
std::optional<std::string> setup_vault_plugin(Application& app);

// The whole start-up; returns when the window has closed.
int run(RunOptions options, int& argc, char**& argv);

}  // namespace moxary::shell
