// The small platform layer the host runs on. The GTK 3 + WebKitGTK back end lives in
// platform/gtk/; a Windows/WebView2 back end would implement the same interfaces.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_config.h"
#include "context/asset_server.h"
#include "context/embedded_assets.h"
#include "context/window_icon.h"
#include "shell/page_call.h"

namespace moxary::platform {

// The private origin the window's pages are served from. A secure, CORS-enabled scheme makes the
// pages a secure context (Web Crypto, IndexedDB, WebAssembly).
inline constexpr std::string_view kScheme = "moxary";
inline constexpr std::string_view kOrigin = "moxary://localhost";
// Written in the bridge script where the host puts this run's bridge token.
inline constexpr std::string_view kBridgeTokenPlaceholder = "__MOXARY_BRIDGE_TOKEN__";
// The web view's data folder inside the application's data folder; the vault resets only ever
// remove regular files named like vault files, never this folder.
inline constexpr std::string_view kWebsiteDataFolder = "webview";

// An open window and its web view. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void close() = 0;
  // Starts moving the window with the pointer button that is held down now.
  virtual void start_dragging() = 0;
};

struct WindowSpec {
  context::WindowConfig config;
  context::WindowIcon icon;
  // Answers a request to the private origin; `path` still percent-encoded.
  std::function<context::HttpResponse(std::string_view path)> serve;
  // Scripts injected at document start into the top frame only.
  std::vector<std::string> page_scripts;
  // Carried by every message of the injected bridge: a message without it comes from another
  // frame and is not a local page's.
  std::string bridge_token;
  // The web view's own data folder (local storage, HSTS, media keys): apart from the vault files.
  std::filesystem::path website_data_folder;
  // A page's command; answer through call.respond (any thread).
  std::function<void(shell::PageCall)> on_page_call;
  // Lets WebKitWebDriver (or the platform's equivalent) drive this window.
  bool automation = false;
  // Called once when the first page has finished loading.
  std::function<void()> on_first_load;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_path;  // a file name, or a path whose folder opens first
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Opens the display; answers the error's description when it cannot.
  virtual std::optional<std::string> initialize(int& argc, char**& argv) = 0;
  // Creates and shows a window; answers nullptr and fills `error` on failure.
  virtual Window* create_window(const WindowSpec& spec, std::string& error) = 0;
  // Runs the event loop; `on_ready` runs once on the main thread when it has started.
  // Returns when the last window has closed.
  virtual void run(std::function<void()> on_ready) = 0;
  // Runs `task` on the main thread soon. Thread-safe.
  virtual void post_to_main(std::function<void()> task) = 0;
  // The per-user folder that holds applications' local data (the data folder's parent).
  virtual std::optional<std::filesystem::path> local_data_root(std::string& error) const = 0;
  // Shows the native save dialog without blocking the event loop; `done` gets the chosen path
  // (nothing when cancelled) on the main thread.
  virtual void show_save_dialog(Window& parent, const SaveDialogOptions& options,
                                std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

}  // namespace moxary::platform
