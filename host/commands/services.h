// The services pages reach as "plugin:<service>|<command>" (after the allow-list check).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "shell/service.h"
#include "shell/worker_pool.h"

namespace moxary::commands {

// Files the user picked in a save dialog during this run. File writing is limited to them, so a
// page cannot write anywhere the user did not choose. Paths are compared as the file system
// resolves them: the folder with every link and ".." resolved, the name itself as given (the
// write then refuses a name that is a link), so "chosen/link/../name" is not "chosen/name".
class SavedFileGrants {
 public:
  void grant(const std::filesystem::path& path);
  // The resolved path to write when `path` names a granted file, else nothing.
  std::optional<std::filesystem::path> granted(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

// The platform's number for the application's local data folder, as the client sends it.
inline constexpr int kAppLocalDataDirectory = 15;
inline constexpr int kAppDataDirectory = 14;

std::shared_ptr<shell::Service> make_app_info_service();
std::shared_ptr<shell::Service> make_path_service();
std::shared_ptr<shell::Service> make_window_service();
std::shared_ptr<shell::Service> make_dialog_service(std::shared_ptr<SavedFileGrants> grants);
std::shared_ptr<shell::Service> make_fs_service(std::shared_ptr<SavedFileGrants> grants);
// Runs every vault command on the worker pool.
std::shared_ptr<shell::Service> make_vault_service(std::filesystem::path salt_file,
                                                   shell::WorkerPool& workers);

}  // namespace moxary::commands
