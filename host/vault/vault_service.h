// The host's vault service: the "plugin:vault|…" commands over per-account vault files.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "snapshot_file.h"

namespace moxary::vault {

struct CommandOutcome {
  bool ok;
  nlohmann::json value;
  std::string error;
};

struct VaultServiceOptions {
  // log2 of scrypt's N for files written. Tests lower it to stay fast; files written with
  // any factor up to 23 open everywhere.
  int scrypt_work_factor = kShippedScryptWorkFactor;
  BeforeRename before_rename;  // tests only
  // Called on the preparing thread after each write's wrapping is derived ahead (tests only).
  std::function<void()> on_prepared;
};

inline constexpr std::string_view kNotInitializedText = "vault is not initialized";

class VaultService {
 public:
  // Vault files are accepted only next to the salt file, named
  // "moxary-" + 64 lower-case hex digits + ".stronghold".
  explicit VaultService(std::filesystem::path salt_file);
  VaultService(std::filesystem::path salt_file, VaultServiceOptions options);
  ~VaultService();

  // Runs one vault command (the part after "plugin:vault|", e.g. "initialize") with its JSON
  // arguments. Thread-safe; may block for seconds (Argon2id, scrypt): never call it on the
  // window's main thread.
  CommandOutcome invoke(std::string_view command, const nlohmann::json& args);

  // Writes every open vault that holds changes no save has written yet (the program's last
  // step, for changes the page staged without asking for a save). Answers the first failure.
  std::optional<std::string> write_unsaved();

  // What the thread that prepares writes ahead is called; at most 15 characters.
  static constexpr const char* kPreparerThreadName = "vault-keyprep";

 private:
  struct OpenVault;
  struct Preparer;

  CommandOutcome initialize(const nlohmann::json& args);
  CommandOutcome load_client(const nlohmann::json& args);
  CommandOutcome create_client(const nlohmann::json& args);
  CommandOutcome get_store_record(const nlohmann::json& args);
  CommandOutcome save_store_record(const nlohmann::json& args);
  CommandOutcome remove_store_record(const nlohmann::json& args);
  CommandOutcome save(const nlohmann::json& args);
  CommandOutcome destroy(const nlohmann::json& args);

  std::shared_ptr<OpenVault> find(const std::string& path);
  std::optional<Error> write(const std::string& path, OpenVault& vault);
  void prepare_next_write(const std::shared_ptr<OpenVault>& vault);
  bool is_vault_path(const std::filesystem::path& path) const;

  const std::filesystem::path salt_file_;
  const VaultServiceOptions options_;
  // Writes of all vaults run one at a time under the write lock (taken before the table lock,
  // never after it). The table lock is held only to look a vault up or change the table, so
  // the record commands never wait for a write's key derivation.
  std::mutex write_mutex_;
  std::mutex table_mutex_;
  std::map<std::string, std::shared_ptr<OpenVault>> table_;
  std::shared_ptr<Preparer> preparer_;
};

}  // namespace moxary::vault
