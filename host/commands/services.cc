#include "commands/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "commands/arguments.h"
#include "shell/application.h"

#ifdef MOXARY_HAVE_VAULT
#include "vault/atomic_file.h"
#include "vault/scrypt_process.h"
#include "vault/vault_service.h"
#endif

namespace moxary::commands {

using shell::Answer;
using shell::PageCall;

namespace {

// The folder resolved by the file system (links and ".." included) and the name as given;
// nothing when the folder does not exist or the name is not a plain name.
std::optional<std::filesystem::path> resolved_file(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (!path.is_absolute() || name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  const auto folder = std::filesystem::canonical(path.parent_path(), ec);
  if (ec) return std::nullopt;
  return folder / name;
}

// A service whose commands run synchronously on the calling (main) thread; argument errors
// become the page's rejection.
class SyncService : public shell::Service {
 public:
  void attach(shell::Application& app) override { app_ = &app; }

  void invoke(std::string_view command, PageCall call) override {
    Answer answer;
    try {
      answer = run(command, call);
    } catch (const ArgumentError& e) {
      answer = Answer::failure(e.what());
    }
    call.respond(std::move(answer));
  }

 protected:
  virtual Answer run(std::string_view command, const PageCall& call) = 0;
  shell::Application* app_ = nullptr;
};

class AppInfoService final : public SyncService {
  Answer run(std::string_view command, const PageCall&) override {
    const auto& identity = app_->context().config.identity;
    if (command == "name") return Answer::success(identity.product_name);
    if (command == "version") return Answer::success(identity.version);
    if (command == "identifier") return Answer::success(identity.identifier);
    if (command == "shell_version") return Answer::success(identity.version);
    if (command == "supports_multiple_windows") return Answer::success(false);
    return Answer::failure(shell::not_found_text(command));
  }
};

class PathService final : public SyncService {
  Answer run(std::string_view command, const PageCall& call) override {
    if (command == "resolve_directory") return resolve_directory(call);
    if (command == "join") return join(call);
    return Answer::failure(shell::not_found_text(command));
  }

  Answer resolve_directory(const PageCall& call) {
    const long long directory = required_integer(call.args, "resolve_directory", "directory");
    if (directory != kAppLocalDataDirectory && directory != kAppDataDirectory) {
      return Answer::failure("unsupported base directory " + std::to_string(directory));
    }
    std::string error;
    auto folder = app_->local_data_folder(error);
    if (!folder) return Answer::failure(error);
    if (auto sub = optional_string(call.args, "resolve_directory", "path")) {
      const std::filesystem::path relative(*sub);
      // The answer must stay inside the data folder.
      for (const auto& part : relative) {
        if (part == "..") return Answer::failure("path must stay inside the base directory");
      }
      if (relative.is_absolute()) return Answer::failure("path must be relative to the base directory");
      folder = *folder / relative;
    }
    return Answer::success(folder->string());
  }

  Answer join(const PageCall& call) {
    const auto it = call.args.find("paths");
    if (it == call.args.end()) throw ArgumentError(missing_key_text("join", "paths"));
    if (!it->is_array()) throw ArgumentError(wrong_type_text("join", "paths", "an array of strings"));
    std::filesystem::path joined;
    for (const auto& part : *it) {
      if (!part.is_string()) throw ArgumentError(wrong_type_text("join", "paths", "an array of strings"));
      joined /= part.get<std::string>();
    }
    return Answer::success(joined.string());
  }
};

class WindowService final : public SyncService {
  Answer run(std::string_view command, const PageCall& call) override {
    platform::Window* window = app_->window(call.origin.window_label);
    if (!window) return Answer::failure("window not found");
    if (command == "minimize") window->minimize();
    else if (command == "toggle_maximize" || command == "internal_toggle_maximize") window->toggle_maximize();
    else if (command == "close") window->close();
    else if (command == "start_dragging") window->start_dragging();
    else if (command == "is_maximized") return Answer::success(window->is_maximized());
    else return Answer::failure(shell::not_found_text(command));
    return Answer::success();
  }
};

class DialogService final : public shell::Service {
 public:
  explicit DialogService(std::shared_ptr<SavedFileGrants> grants) : grants_(std::move(grants)) {}
  void attach(shell::Application& app) override { app_ = &app; }

  void invoke(std::string_view command, PageCall call) override {
    if (command != "save") return call.respond(Answer::failure(shell::not_found_text(command)));
    platform::SaveDialogOptions options;
    try {
      options = read_options(call.args);
    } catch (const ArgumentError& e) {
      return call.respond(Answer::failure(e.what()));
    }
    platform::Window* window = app_->window(call.origin.window_label);
    if (!window) return call.respond(Answer::failure("window not found"));
    auto respond = std::move(call.respond);
    app_->platform().show_save_dialog(
        *window, options,
        [grants = grants_, respond](std::optional<std::filesystem::path> chosen) {
          if (!chosen) return respond(Answer::success(nullptr));
          grants->grant(*chosen);
          respond(Answer::success(chosen->string()));
        });
  }

 private:
  static platform::SaveDialogOptions read_options(const nlohmann::json& args) {
    // The options may come wrapped as {"options": {...}} or as the arguments themselves.
    const nlohmann::json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    platform::SaveDialogOptions options;
    options.title = optional_string(o, "save", "title").value_or("");
    options.default_path = optional_string(o, "save", "defaultPath").value_or("");
    if (o.contains("filters") && !o["filters"].is_null()) {
      if (!o["filters"].is_array()) throw ArgumentError(wrong_type_text("save", "filters", "an array"));
      for (const auto& f : o["filters"]) {
        platform::SaveDialogOptions::Filter filter;
        filter.name = optional_string(f, "save", "name").value_or("");
        if (f.contains("extensions") && f["extensions"].is_array()) {
          for (const auto& e : f["extensions"]) {
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
          }
        }
        options.filters.push_back(std::move(filter));
      }
    }
    return options;
  }

  std::shared_ptr<SavedFileGrants> grants_;
  shell::Application* app_ = nullptr;
};

}  // namespace

void SavedFileGrants::grant(const std::filesystem::path& path) {
  const auto resolved = resolved_file(path);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  paths_.insert(*resolved);
}

std::optional<std::filesystem::path> SavedFileGrants::granted(const std::filesystem::path& path) const {
  const auto resolved = resolved_file(path);
  if (!resolved) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!paths_.contains(*resolved)) return std::nullopt;
  return resolved;
}

namespace {

class FsService final : public SyncService {
 public:
  explicit FsService(std::shared_ptr<SavedFileGrants> grants) : grants_(std::move(grants)) {}

 private:
  Answer run(std::string_view command, const PageCall& call) override {
    if (command != "write_text_file") return Answer::failure(shell::not_found_text(command));
    const std::filesystem::path path = required_string(call.args, "write_text_file", "path");
    const std::vector<std::uint8_t> contents = contents_arg(call.args);
    const auto target = grants_->granted(path);
    if (!target) {
      return Answer::failure("forbidden path: " + path.string() +
                             " (only a file chosen in the save dialog can be written)");
    }
    // A link put where the chosen file was is refused, not followed anywhere else.
    struct stat st {};
    int err = ::lstat(target->c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : 0;
#ifdef MOXARY_HAVE_VAULT
    // As the vault writes its files: a temporary file in the same folder, flushed, then renamed
    // over the name (the rename replaces the name itself, whatever it was linked to).
    if (err == 0) err = vault::write_file_atomically(*target, contents);
#else
    if (err == 0) err = ENOSYS;
#endif
    if (err != 0) return Answer::failure("failed to write " + path.string() + ": " + std::strerror(err));
    return Answer::success();
  }

  // Text (written as UTF-8) or an array of byte values (a received attachment, written as is).
  static std::vector<std::uint8_t> contents_arg(const nlohmann::json& args) {
    const auto it = args.find("contents");
    if (it != args.end() && it->is_array()) {
      std::vector<std::uint8_t> bytes;
      bytes.reserve(it->size());
      for (const auto& b : *it) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
          throw ArgumentError(wrong_type_text("write_text_file", "contents", "a string or an array of bytes"));
        }
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
      }
      return bytes;
    }
    const std::string text = required_string(args, "write_text_file", "contents");
    return {text.begin(), text.end()};
  }

  std::shared_ptr<SavedFileGrants> grants_;
};

#ifdef MOXARY_HAVE_VAULT
// The vault's key derivations run in the helper beside the program (vault/scrypt_process.h), so
// the window's thread never waits while a derivation's half GiB is mapped or unmapped. A program
// found without it still works, deriving in its own process and stalling the window at each.
void derive_keys_in_helper_beside_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto helper = self.parent_path() / vault::kScryptHelperName;
  if (!ec && access(helper.c_str(), X_OK) == 0) {
    vault::run_scrypt_in(helper);
    return;
  }
  std::cerr << "moxary: " << helper.string()
            << " is missing: key derivations run in the program's own process" << std::endl;
}
#endif

class VaultBridgeService final : public shell::Service {
 public:
  VaultBridgeService(std::filesystem::path salt_file, shell::WorkerPool& workers)
      : workers_(workers)
#ifdef MOXARY_HAVE_VAULT
        , vault_(std::make_shared<vault::VaultService>(std::move(salt_file)))
#endif
  {
    (void)salt_file;
  }

  void invoke(std::string_view command, PageCall call) override {
#ifdef MOXARY_HAVE_VAULT
    // Key derivation takes seconds: never on the window's thread.
    workers_.submit([vault = vault_, command = std::string(command), call = std::move(call)]() mutable {
      const auto outcome = vault->invoke(command, call.args);
      wipe_values(call.args);
      call.respond(outcome.ok ? Answer::success(outcome.value) : Answer::failure(outcome.error));
    });
#else
    (void)workers_;
    call.respond(Answer::failure("the vault service is not available in this build"));
#endif
  }

  void shutdown() override {
#ifdef MOXARY_HAVE_VAULT
    // Changes the page staged without a save yet (those it lets go behind its next steps).
    if (auto failure = vault_->write_unsaved()) std::cerr << "moxary: " << *failure << std::endl;
#endif
  }

 private:
  shell::WorkerPool& workers_;
#ifdef MOXARY_HAVE_VAULT
  std::shared_ptr<vault::VaultService> vault_;
#endif
};

}  // namespace

std::shared_ptr<shell::Service> make_app_info_service() { return std::make_shared<AppInfoService>(); }
std::shared_ptr<shell::Service> make_path_service() { return std::make_shared<PathService>(); }
std::shared_ptr<shell::Service> make_window_service() { return std::make_shared<WindowService>(); }
std::shared_ptr<shell::Service> make_dialog_service(std::shared_ptr<SavedFileGrants> grants) {
  return std::make_shared<DialogService>(std::move(grants));
}
std::shared_ptr<shell::Service> make_fs_service(std::shared_ptr<SavedFileGrants> grants) {
  return std::make_shared<FsService>(std::move(grants));
}
std::shared_ptr<shell::Service> make_vault_service(std::filesystem::path salt_file,
                                                   shell::WorkerPool& workers) {
#ifdef MOXARY_HAVE_VAULT
  derive_keys_in_helper_beside_program();
#endif
  return std::make_shared<VaultBridgeService>(std::move(salt_file), workers);
}

}  // namespace moxary::commands
