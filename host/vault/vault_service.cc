#include "vault_service.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>
#include <stdexcept>
#include <utility>

#include <sodium.h>

#include "age_scrypt.h"
#include "client_id.h"
#include "key_derivation.h"

namespace moxary::vault {

using nlohmann::json;

struct VaultService::OpenVault {
  std::unique_ptr<GuardedKey> key;
  // Guards the two tables below so concurrent record commands see whole updates.
  std::mutex mutex;
  SnapshotState file_state;                // every client the file held when opened
  std::map<Id24, ClientState> loaded;      // clients loaded or created since
  // Counts the changes to the state; the file holds the first `written` of them. A save with
  // nothing new writes nothing: every write costs a whole scrypt derivation.
  std::uint64_t changes = 0;
  std::uint64_t written = 0;
  // The scrypt wrapping of the next write, derived ahead of it (see Preparer).
  std::mutex wrap_mutex;
  std::condition_variable wrap_ready;
  std::unique_ptr<ScryptWrap> next_wrap;
  bool preparing = false;

  // The prepared wrapping (waiting for one being derived), or one derived now.
  Result<std::unique_ptr<ScryptWrap>> take_wrap(int work_factor) {
    {
      std::unique_lock lock(wrap_mutex);
      wrap_ready.wait(lock, [this] { return !preparing; });
      if (next_wrap) return std::move(next_wrap);
    }
    return key->use([&](auto k) { return ScryptWrap::prepare(k, work_factor); });
  }
};

// Derives the scrypt wrapping of an open vault's next write on a thread of its own: when a new
// vault opens, when a vault opened from its file first changes, and after each save, so that a
// save does not wait for a key derivation unless it follows the open's change or the last save
// closely. A vault opened from its file and only read (a sign-in, until the page stores
// something) costs none: a derivation is seconds of a core and half a GiB of memory, and one
// started at the open ran beside the rest of the sign-in. A vault nobody writes any more costs
// one after its last write. Detached and co-owned with the service, so ending the program never
// waits for a derivation nobody needs.
struct VaultService::Preparer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::weak_ptr<OpenVault>> queue;
  bool stopping = false;
  int work_factor = 0;
  std::function<void()> on_prepared;

  static void run(std::shared_ptr<Preparer> self) {
    pthread_setname_np(pthread_self(), kPreparerThreadName);
    for (;;) {
      std::shared_ptr<OpenVault> vault;
      {
        std::unique_lock lock(self->mutex);
        self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
        if (self->stopping) {
          for (auto& waiting : self->queue) finish(waiting.lock(), nullptr);
          return;
        }
        vault = self->queue.front().lock();
        self->queue.pop_front();
      }
      if (!vault) continue;
      auto wrap = vault->key->use([&](auto k) { return ScryptWrap::prepare(k, self->work_factor); });
      // A failed derivation leaves none: the save derives its own and reports the failure.
      finish(vault, wrap.ok() ? std::move(wrap.value()) : nullptr);
      if (self->on_prepared) self->on_prepared();
    }
  }

  static void finish(const std::shared_ptr<OpenVault>& vault, std::unique_ptr<ScryptWrap> wrap) {
    if (!vault) return;
    {
      std::lock_guard lock(vault->wrap_mutex);
      if (wrap) vault->next_wrap = std::move(wrap);
      vault->preparing = false;
    }
    vault->wrap_ready.notify_all();
  }
};

namespace {

CommandOutcome success(json value = nullptr) { return {true, std::move(value), {}}; }
CommandOutcome failure(std::string text) { return {false, nullptr, std::move(text)}; }

// Argument errors, worded as the shell words them for any command.
struct ArgError {
  std::string text;
};

ArgError arg_error(std::string_view command, std::string_view key, std::string_view why) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
          "`: " + std::string(why)};
}

const json& required(std::string_view command, const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) {
    throw arg_error(command, key,
                    "command " + std::string(command) + " missing required key " + key);
  }
  return args.at(key);
}

std::string text_arg(std::string_view command, const json& args, const char* key) {
  const json& v = required(command, args, key);
  if (!v.is_string()) throw arg_error(command, key, "expected a string");
  return v.get<std::string>();
}

SecretBytes byte_array(std::string_view command, const char* key, const json& v) {
  if (!v.is_array()) throw arg_error(command, key, "expected an array of bytes");
  SecretBytes out;
  out.reserve(v.size());
  for (const json& b : v) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      throw arg_error(command, key, "expected an array of bytes");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return out;
}

// `client` is the client name as text or as its bytes.
Id24 client_arg(std::string_view command, const json& args) {
  const json& v = required(command, args, "client");
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return client_id_for({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  const SecretBytes name = byte_array(command, "client", v);
  return client_id_for(name);
}

SecretBytes key_arg(std::string_view command, const json& args) {
  const std::string k = text_arg(command, args, "key");
  return SecretBytes(k.begin(), k.end());
}

std::optional<TimeValue> lifetime_arg(std::string_view command, const json& args) {
  if (!args.contains("lifetime") || args.at("lifetime").is_null()) return std::nullopt;
  const json& v = args.at("lifetime");
  const auto non_negative = [](const json& n) {
    return n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0);
  };
  if (!v.is_object() || !v.contains("secs") || !non_negative(v.at("secs")) ||
      (v.contains("nanos") && !non_negative(v.at("nanos")))) {
    throw arg_error(command, "lifetime", "expected a duration {secs, nanos}");
  }
  TimeValue d{v.at("secs").get<std::uint64_t>(), 0};
  const std::uint64_t nanos = v.contains("nanos") ? v.at("nanos").get<std::uint64_t>() : 0;
  if (nanos >= 1'000'000'000) throw arg_error(command, "lifetime", "nanos out of range");
  d.nanos = static_cast<std::uint32_t>(nanos);
  return d;
}

TimeValue now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return {};
  return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

TimeValue add(TimeValue t, TimeValue d) {
  TimeValue r{t.secs + d.secs, t.nanos + d.nanos};
  if (r.secs < t.secs) return {UINT64_MAX, 999'999'999};  // saturate: effectively never
  if (r.nanos >= 1'000'000'000) {
    r.nanos -= 1'000'000'000;
    r.secs = r.secs == UINT64_MAX ? r.secs : r.secs + 1;
  }
  return r;
}

bool live(const StoreValue& v, TimeValue at) { return !v.expiry || *v.expiry > at; }

bool same_bytes(const SecretBytes& a, const SecretBytes& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

json bytes_json(const SecretBytes& b) { return json(std::vector<std::uint8_t>(b.begin(), b.end())); }

std::string not_loaded_text(const Id24& id) {
  return "client with id " + to_hex(id) + " has not been loaded";
}

}  // namespace

VaultService::VaultService(std::filesystem::path salt_file)
    : VaultService(std::move(salt_file), VaultServiceOptions{}) {}

VaultService::VaultService(std::filesystem::path salt_file, VaultServiceOptions options)
    : salt_file_(std::move(salt_file)), options_(std::move(options)), preparer_(std::make_shared<Preparer>()) {
  // Every file written must open again, and readers refuse factors above the limit.
  if (options_.scrypt_work_factor < 1 || options_.scrypt_work_factor > kMaxReadScryptWorkFactor) {
    throw std::invalid_argument("vault scrypt work factor out of range");
  }
  preparer_->work_factor = options_.scrypt_work_factor;
  preparer_->on_prepared = options_.on_prepared;
  std::thread(Preparer::run, preparer_).detach();
}

VaultService::~VaultService() {
  {
    std::lock_guard lock(preparer_->mutex);
    preparer_->stopping = true;
  }
  preparer_->wake.notify_all();
}

void VaultService::prepare_next_write(const std::shared_ptr<OpenVault>& vault) {
  {
    std::lock_guard lock(vault->wrap_mutex);
    if (vault->next_wrap || vault->preparing) return;
    vault->preparing = true;
  }
  {
    std::lock_guard lock(preparer_->mutex);
    if (!preparer_->stopping) {
      preparer_->queue.push_back(vault);
      preparer_->wake.notify_one();
      return;
    }
  }
  Preparer::finish(vault, nullptr);
}

std::optional<std::string> VaultService::write_unsaved() {
  std::lock_guard writing(write_mutex_);
  std::map<std::string, std::shared_ptr<OpenVault>> open;
  {
    std::lock_guard lock(table_mutex_);
    open = table_;
  }
  std::optional<std::string> first;
  for (const auto& [path, vault] : open) {
    if (auto err = write(path, *vault); err && !first) first = err->text;
  }
  return first;
}

CommandOutcome VaultService::invoke(std::string_view command, const json& args) {
  using Handler = CommandOutcome (VaultService::*)(const json&);
  static const std::map<std::string_view, Handler> handlers = {
      {"initialize", &VaultService::initialize},
      {"load_client", &VaultService::load_client},
      {"create_client", &VaultService::create_client},
      {"get_store_record", &VaultService::get_store_record},
      {"save_store_record", &VaultService::save_store_record},
      {"remove_store_record", &VaultService::remove_store_record},
      {"save", &VaultService::save},
      {"destroy", &VaultService::destroy},
  };
  const auto it = handlers.find(command);
  // Worded as the shell words any command a service does not know: the name without the
  // "plugin:vault|" prefix.
  if (it == handlers.end()) return failure("Command " + std::string(command) + " not found");
  try {
    return (this->*(it->second))(args);
  } catch (const ArgError& e) {
    return failure(e.text);
  } catch (const json::exception& e) {
    return failure(std::string("invalid args for command `") + std::string(command) + "`: " + e.what());
  } catch (const std::bad_alloc&) {
    return failure("out of memory");
  }
}

bool VaultService::is_vault_path(const std::filesystem::path& path) const {
  static const std::regex name("moxary-[0-9a-f]{64}\\.stronghold");
  if (!std::regex_match(path.filename().string(), name)) return false;
  std::error_code ec1, ec2;
  const auto dir = std::filesystem::weakly_canonical(std::filesystem::absolute(path).parent_path(), ec1);
  const auto home = std::filesystem::weakly_canonical(std::filesystem::absolute(salt_file_).parent_path(), ec2);
  return !ec1 && !ec2 && dir == home;
}

std::shared_ptr<VaultService::OpenVault> VaultService::find(const std::string& path) {
  std::lock_guard lock(table_mutex_);
  const auto it = table_.find(path);
  return it == table_.end() ? nullptr : it->second;
}

CommandOutcome VaultService::initialize(const json& args) {
  const std::string path = text_arg("initialize", args, "snapshotPath");
  std::string password = text_arg("initialize", args, "password");
  struct Wipe {
    std::string& s;
    ~Wipe() { sodium_memzero(s.data(), s.size()); }
  } wipe{password};
  // The page names the file; without this check it could have any file on the machine
  // read or overwritten.
  if (!is_vault_path(path)) {
    return failure("invalid snapshot path: not a vault file in the application's data folder");
  }

  auto key = derive_file_key(salt_file_, password);
  if (!key.ok()) return failure(key.error());

  auto vault = std::make_shared<OpenVault>();
  vault->key = std::move(key.value());
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return failure(io_error(ec.value()).text);
  if (exists) {
    auto state = read_snapshot_file(path, *vault->key);
    if (!state.ok()) return failure(state.error());
    vault->file_state = std::move(state.value());
  }

  std::lock_guard writing(write_mutex_);
  // Saves hold this lock while they write, so any temporary file of this vault now is one a
  // killed process left behind: a partial or whole encrypted copy nothing would ever remove.
  remove_stale_temporaries(path);
  // A new file is written as soon as its client exists; one read from disk once it changes
  // (the record commands start it then).
  if (!exists) prepare_next_write(vault);
  std::lock_guard lock(table_mutex_);
  table_[path] = std::move(vault);  // replaces an earlier entry without saving it
  return success();
}

CommandOutcome VaultService::load_client(const json& args) {
  const std::string path = text_arg("load_client", args, "snapshotPath");
  const Id24 id = client_arg("load_client", args);
  const auto vault = find(path);
  if (!vault) return failure(std::string(kNotInitializedText));
  std::lock_guard lock(vault->mutex);
  if (vault->loaded.contains(id)) {
    return failure("client with id " + to_hex(id) +
                   " has already been loaded before, can not be loaded twice");
  }
  const auto it = vault->file_state.clients.find(id);
  if (it == vault->file_state.clients.end()) {
    return failure("error loading client data; no data present");
  }
  vault->loaded[id] = it->second;
  return success();
}

CommandOutcome VaultService::create_client(const json& args) {
  const std::string path = text_arg("create_client", args, "snapshotPath");
  const Id24 id = client_arg("create_client", args);
  const auto vault = find(path);
  if (!vault) return failure(std::string(kNotInitializedText));
  std::unique_lock lock(vault->mutex);
  // A client that is already loaded keeps its records: replacing it with an empty one
  // would erase them at the next save.
  if (!vault->loaded.contains(id)) {
    ClientState fresh;
    fresh.store.created = now();
    vault->loaded[id] = std::move(fresh);
    ++vault->changes;
    lock.unlock();
    prepare_next_write(vault);
  }
  return success();
}

CommandOutcome VaultService::get_store_record(const json& args) {
  const std::string path = text_arg("get_store_record", args, "snapshotPath");
  const Id24 id = client_arg("get_store_record", args);
  const SecretBytes key = key_arg("get_store_record", args);
  const auto vault = find(path);
  if (!vault) return failure(std::string(kNotInitializedText));
  std::lock_guard lock(vault->mutex);
  const auto client = vault->loaded.find(id);
  if (client == vault->loaded.end()) return failure(not_loaded_text(id));
  const auto& entries = client->second.store.entries;
  const auto it = entries.find(key);
  if (it == entries.end() || !live(it->second, now())) return success();
  return success(bytes_json(it->second.data));
}

CommandOutcome VaultService::save_store_record(const json& args) {
  constexpr std::string_view cmd = "save_store_record";
  const std::string path = text_arg(cmd, args, "snapshotPath");
  const Id24 id = client_arg(cmd, args);
  SecretBytes key = key_arg(cmd, args);
  StoreValue value{byte_array(cmd, "value", required(cmd, args, "value")), std::nullopt};
  const std::optional<TimeValue> lifetime = lifetime_arg(cmd, args);
  const auto vault = find(path);
  if (!vault) return failure(std::string(kNotInitializedText));
  const TimeValue at = now();
  if (lifetime) value.expiry = add(at, *lifetime);

  std::unique_lock lock(vault->mutex);
  const auto client = vault->loaded.find(id);
  if (client == vault->loaded.end()) return failure(not_loaded_text(id));
  auto& entries = client->second.store.entries;
  json previous = nullptr;
  if (const auto it = entries.find(key); it != entries.end() && live(it->second, at)) {
    previous = bytes_json(it->second.data);
    // The same bytes, never to expire, as stored: nothing to write.
    if (same_bytes(it->second.data, value.data) && !it->second.expiry && !value.expiry) return success(std::move(previous));
  }
  entries[std::move(key)] = std::move(value);
  ++vault->changes;
  lock.unlock();
  prepare_next_write(vault);
  return success(std::move(previous));
}

CommandOutcome VaultService::remove_store_record(const json& args) {
  constexpr std::string_view cmd = "remove_store_record";
  const std::string path = text_arg(cmd, args, "snapshotPath");
  const Id24 id = client_arg(cmd, args);
  const SecretBytes key = key_arg(cmd, args);
  const auto vault = find(path);
  if (!vault) return failure(std::string(kNotInitializedText));
  std::unique_lock lock(vault->mutex);
  const auto client = vault->loaded.find(id);
  if (client == vault->loaded.end()) return failure(not_loaded_text(id));
  auto& entries = client->second.store.entries;
  const auto it = entries.find(key);
  if (it == entries.end()) return success();
  json removed = bytes_json(it->second.data);
  entries.erase(it);
  ++vault->changes;
  lock.unlock();
  prepare_next_write(vault);
  return success(std::move(removed));
}

// Called with the write lock held. Writes nothing when the file already holds every change.
std::optional<Error> VaultService::write(const std::string& path, OpenVault& vault) {
  SnapshotState state;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(vault.mutex);
    if (vault.changes == vault.written) return std::nullopt;
    changes = vault.changes;
    state = vault.file_state;
    for (const auto& [id, client] : vault.loaded) state.clients[id] = client;
  }
  auto wrap = vault.take_wrap(options_.scrypt_work_factor);
  if (!wrap.ok()) {
    return file_error(FileErrorKind::kInvalidFile, "failed to encode/encrypt age content " + wrap.error());
  }
  auto file = encode_snapshot_file(state, std::move(wrap.value()));
  if (!file.ok()) return file.take_error();
  if (int err = write_file_atomically(path, file.value(), options_.before_rename); err != 0) {
    return io_error(err);
  }
  // Changes made while the file was written are not in it: they stay for the next save.
  std::lock_guard lock(vault.mutex);
  vault.written = changes;
  return std::nullopt;
}

CommandOutcome VaultService::save(const json& args) {
  const std::string path = text_arg("save", args, "snapshotPath");
  std::lock_guard writing(write_mutex_);
  const auto vault = find(path);
  if (!vault) return success();
  // On failure the entry keeps its changes, so the next save retries them.
  auto err = write(path, *vault);
  // Whatever it was, the next write gets its wrapping ready meanwhile, unless the vault has not
  // changed since it was read from its file.
  bool changed = false;
  {
    std::lock_guard lock(vault->mutex);
    changed = vault->changes != 0;
  }
  if (changed) prepare_next_write(vault);
  if (err) return failure(err->text);
  return success();
}

CommandOutcome VaultService::destroy(const json& args) {
  const std::string path = text_arg("destroy", args, "snapshotPath");
  std::lock_guard writing(write_mutex_);
  std::shared_ptr<OpenVault> vault;
  {
    std::lock_guard lock(table_mutex_);
    const auto it = table_.find(path);
    if (it == table_.end()) return success();
    vault = it->second;
    table_.erase(it);
  }
  if (auto err = write(path, *vault)) {
    // Back with its changes for a retry, unless the vault was opened afresh meanwhile.
    std::lock_guard lock(table_mutex_);
    table_.try_emplace(path, vault);
    return failure(err->text);
  }
  return success();
}

}  // namespace moxary::vault
