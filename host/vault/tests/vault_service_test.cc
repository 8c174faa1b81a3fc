#include "vault_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "key_derivation.h"
#include "snapshot_file.h"
#include "test_support.h"

namespace moxary::vault {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::kTestWorkFactor;
using testing::TempDir;

constexpr const char* kPassword = "correct horse battery staple";
const std::string kWrongKey = "inner error occurred(invalid file failed to decode/decrypt age content BadFileKey)";

class VaultServiceTest : public ::testing::Test {
 protected:
  std::string vault_path(char fill = 'a') const {
    return (dir_ / ("moxary-" + std::string(64, fill) + ".stronghold")).string();
  }

  std::unique_ptr<VaultService> make_service(BeforeRename before_rename = {}) const {
    return std::make_unique<VaultService>(salt_file_,
                                          VaultServiceOptions{kTestWorkFactor, std::move(before_rename)});
  }

  json at(const std::string& path) const { return {{"snapshotPath", path}}; }
  json client(const std::string& path) const {
    return {{"snapshotPath", path}, {"client", "moxary-client"}};
  }
  json record(const std::string& path, const std::string& key) const {
    json a = client(path);
    a["key"] = key;
    return a;
  }
  json put(const std::string& path, const std::string& key, const Bytes& value) const {
    json a = record(path, key);
    a["value"] = value;
    return a;
  }

  static void expect_ok(const CommandOutcome& o) { EXPECT_TRUE(o.ok) << o.error; }
  static void expect_error(const CommandOutcome& o, const std::string& text) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, text);
  }

  // initialize with the password, then load_client or create_client, as the web client does.
  void open(VaultService& s, const std::string& path, const std::string& password = kPassword) {
    expect_ok(s.invoke("initialize", {{"snapshotPath", path}, {"password", password}}));
    if (!s.invoke("load_client", client(path)).ok) expect_ok(s.invoke("create_client", client(path)));
  }

  // The value the vault file on disk holds for the record (of the one client, opened with
  // kPassword), read apart from any service. Safe to call from several threads.
  std::optional<Bytes> stored(const std::string& path, const std::string& key) {
    std::call_once(file_key_once_, [&] {
      auto derived = derive_file_key(salt_file_, kPassword);
      if (derived.ok()) file_key_ = std::move(derived.value());
    });
    if (!file_key_) {
      ADD_FAILURE() << "no file key";
      return std::nullopt;
    }
    auto state = read_snapshot_file(path, *file_key_);
    if (!state.ok()) {
      ADD_FAILURE() << state.error();
      return std::nullopt;
    }
    if (state.value().clients.size() != 1) {
      ADD_FAILURE() << "expected one client in " << path;
      return std::nullopt;
    }
    const auto& entries = state.value().clients.begin()->second.store.entries;
    const auto it = entries.find(SecretBytes(key.begin(), key.end()));
    if (it == entries.end()) return std::nullopt;
    return Bytes(it->second.data.begin(), it->second.data.end());
  }

  TempDir dir_;
  std::filesystem::path salt_file_ = dir_ / "stronghold-salt";
  std::once_flag file_key_once_;
  std::unique_ptr<GuardedKey> file_key_;
};

TEST_F(VaultServiceTest, FirstUnlockOnAFreshInstallation) {
  auto s = make_service();
  const std::string path = vault_path();
  expect_ok(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}));
  EXPECT_EQ(std::filesystem::file_size(salt_file_), kSaltSize);
  EXPECT_FALSE(std::filesystem::exists(path)) << "no file before the first save";

  expect_error(s->invoke("load_client", client(path)), "error loading client data; no data present");
  expect_ok(s->invoke("create_client", client(path)));
  EXPECT_EQ(s->invoke("get_store_record", record(path, "moxary.secure.index.v1")).value, nullptr);
  expect_ok(s->invoke("save_store_record", put(path, "moxary.secure.index.v1", {'[', ']'})));
  EXPECT_FALSE(std::filesystem::exists(path)) << "record commands never write";
  expect_ok(s->invoke("save", at(path)));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(VaultServiceTest, ReopenReturnsStoredValuesByteForByte) {
  const std::string path = vault_path();
  Bytes every_byte(256);
  for (int i = 0; i < 256; ++i) every_byte[i] = static_cast<std::uint8_t>(i);
  {
    auto s = make_service();
    open(*s, path);
    expect_ok(s->invoke("save_store_record", put(path, "moxary.device.v1.a@b.c", every_byte)));
    expect_ok(s->invoke("save_store_record", put(path, "moxary.empty.v1", {})));
    expect_ok(s->invoke("save_store_record", put(path, "moxary.gone.v1", {1})));
    expect_ok(s->invoke("remove_store_record", record(path, "moxary.gone.v1")));
    expect_ok(s->invoke("destroy", at(path)));
    expect_error(s->invoke("get_store_record", record(path, "moxary.empty.v1")),
                 std::string(kNotInitializedText));
  }
  auto s = make_service();  // as after a restart of the host
  expect_ok(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}));
  expect_ok(s->invoke("load_client", client(path)));
  EXPECT_EQ(s->invoke("get_store_record", record(path, "moxary.device.v1.a@b.c")).value, json(every_byte));
  EXPECT_EQ(s->invoke("get_store_record", record(path, "moxary.empty.v1")).value, json::array());
  EXPECT_EQ(s->invoke("get_store_record", record(path, "moxary.gone.v1")).value, nullptr);
  // The client name may also come as its bytes.
  json by_bytes = record(path, "moxary.empty.v1");
  by_bytes["client"] = Bytes{'m', 'o', 'x', 'a', 'r', 'y', '-', 'c', 'l', 'i', 'e', 'n', 't'};
  EXPECT_EQ(s->invoke("get_store_record", by_bytes).value, json::array());
}

TEST_F(VaultServiceTest, WrongPasswordFailsWithTheWrongKeyTextAndOpensNothing) {
  const std::string path = vault_path();
  auto s = make_service();
  open(*s, path);
  expect_ok(s->invoke("save_store_record", put(path, "k", {1, 2, 3})));
  expect_ok(s->invoke("destroy", at(path)));
  const Bytes file = testing::read_file(path);

  expect_error(s->invoke("initialize", {{"snapshotPath", path}, {"password", "Correct horse battery staple"}}),
               kWrongKey);
  expect_error(s->invoke("load_client", client(path)), std::string(kNotInitializedText));
  expect_ok(s->invoke("save", at(path)));
  expect_ok(s->invoke("destroy", at(path)));
  EXPECT_EQ(testing::read_file(path), file) << "a refused open must not touch the file";

  // A failed re-open leaves an earlier entry for the path as it was.
  open(*s, path);
  expect_error(s->invoke("initialize", {{"snapshotPath", path}, {"password", "nope"}}), kWrongKey);
  EXPECT_EQ(s->invoke("get_store_record", record(path, "k")).value, json(Bytes{1, 2, 3}));
}

TEST_F(VaultServiceTest, DamagedFilesFailInitializeWithWrappedTexts) {
  const std::string path = vault_path();
  auto s = make_service();
  open(*s, path);
  expect_ok(s->invoke("save", at(path)));
  const Bytes good = testing::read_file(path);
  Bytes v2 = good;
  v2[5] = 2;
  Bytes bad_magic = good;
  bad_magic[4] = 'X';
  const struct {
    std::string name;
    Bytes file;
    std::string want;
  } cases[] = {
      {"172 bytes", Bytes(good.begin(), good.begin() + 172), "invalid file not a snapshot"},
      {"bad magic", bad_magic, "invalid file not a snapshot"},
      {"version 2", v2, "invalid file unsupported version: expected 3, found 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(path, c.file);
    expect_error(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}),
                 "inner error occurred(" + c.want + ")");
  }
}

TEST_F(VaultServiceTest, BadSaltFileFailsInitializeAndOpensNothing) {
  const std::string path = vault_path();
  for (std::size_t size : {31, 33}) {
    SCOPED_TRACE(size);
    testing::write_file(salt_file_, Bytes(size, 7));
    auto s = make_service();
    expect_error(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}),
                 "invalid vault salt file: expected 32 bytes, found " + std::to_string(size));
    expect_error(s->invoke("create_client", client(path)), std::string(kNotInitializedText));
    EXPECT_EQ(std::filesystem::file_size(salt_file_), size);
  }
}

// A FIFO (or any file that is not a regular one) where the vault or the salt file should be:
// initialize answers at once with a clear error instead of waiting for a writer forever.
TEST_F(VaultServiceTest, AFifoAtTheVaultOrSaltPathIsRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    std::filesystem::path fifo;
    std::string want;
  };
  const std::string path = vault_path();
  for (const Case& c : {Case{"vault file", path, "inner error occurred(I/O error: not a regular file)"},
                        Case{"salt file", salt_file_, "failed to read the vault salt file: not a regular file"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(salt_file_);
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    auto s = make_service();
    auto answer = std::async(std::launch::async, [&] {
      return s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}});
    });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "initialize blocked on the FIFO";
      // Let the blocked reader see an end of file, so the test can end.
      ::close(::open(c.fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    expect_error(answer.get(), c.want);
    expect_error(s->invoke("create_client", client(path)), std::string(kNotInitializedText));
    std::filesystem::remove(c.fifo);
  }
}

// Temporary files a killed save left behind are removed at the next initialize of that vault;
// nothing else in the folder is touched.
TEST_F(VaultServiceTest, InitializeRemovesOnlyTheStaleTemporariesOfThatVault) {
  const std::string path = vault_path();
  const std::string other = vault_path('b');
  const std::filesystem::path outside = dir_ / "outside.txt";
  testing::write_file(outside, testing::as_bytes("keep"));
  const std::vector<std::string> removed = {path + ".0123456789ab", path + ".ffffffffffff"};
  const std::vector<std::string> kept = {
      path + ".0123456789AB",          // upper-case digits: not a name this host writes
      path + ".0123456789a",           // 11 digits
      path + ".0123456789abc",         // 13 digits
      path + ".0123456789ag",          // not hex
      other + ".0123456789ab",         // another vault's
      (dir_ / "stronghold-salt.0123456789ab").string(),
  };
  for (const auto& f : removed) testing::write_file(f, Bytes(100, 1));
  for (const auto& f : kept) testing::write_file(f, Bytes(100, 1));
  const std::string link = path + ".aaaaaaaaaaaa";
  std::filesystem::create_symlink(outside, link);
  const std::string folder = path + ".bbbbbbbbbbbb";
  std::filesystem::create_directory(folder);

  auto s = make_service();
  open(*s, path);
  for (const auto& f : removed) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::read_file(outside), testing::as_bytes("keep"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(VaultServiceTest, CommandsWithoutAnOpenVault) {
  auto s = make_service();
  const std::string path = vault_path('b');
  expect_ok(s->invoke("destroy", at(path)));
  expect_ok(s->invoke("save", at(path)));
  EXPECT_FALSE(std::filesystem::exists(path));
  for (const char* cmd : {"load_client", "create_client", "get_store_record", "remove_store_record"}) {
    SCOPED_TRACE(cmd);
    expect_error(s->invoke(cmd, record(path, "k")), std::string(kNotInitializedText));
  }
  expect_error(s->invoke("save_store_record", put(path, "k", {1})), std::string(kNotInitializedText));

  // The arguments are checked first, as for any command: a malformed call is reported as
  // such whether or not its vault is open.
  json bad_value = put(path, "k", {});
  bad_value["value"] = "abc";
  const struct {
    std::string command;
    json args;
    std::string want;
  } malformed[] = {
      {"load_client", at(path),
       "invalid args `client` for command `load_client`: command load_client missing required key client"},
      {"create_client", at(path),
       "invalid args `client` for command `create_client`: command create_client missing required key client"},
      {"get_store_record", client(path),
       "invalid args `key` for command `get_store_record`: command get_store_record missing required key key"},
      {"remove_store_record", client(path),
       "invalid args `key` for command `remove_store_record`: command remove_store_record missing required key key"},
      {"save_store_record", record(path, "k"),
       "invalid args `value` for command `save_store_record`: command save_store_record missing required key value"},
      {"save_store_record", bad_value,
       "invalid args `value` for command `save_store_record`: expected an array of bytes"},
  };
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.command);
    expect_error(s->invoke(c.command, c.args), c.want);
  }
}

TEST_F(VaultServiceTest, RecordCommandsNeedALoadedClient) {
  const std::string path = vault_path();
  auto s = make_service();
  expect_ok(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}));
  const std::string not_loaded =
      "client with id 54bf295d8d610fb3fa085cd936e25ad67c94a1012f8f3c37 has not been loaded";
  expect_error(s->invoke("get_store_record", record(path, "k")), not_loaded);
  expect_error(s->invoke("save_store_record", put(path, "k", {1})), not_loaded);
  expect_error(s->invoke("remove_store_record", record(path, "k")), not_loaded);

  expect_ok(s->invoke("create_client", client(path)));
  expect_ok(s->invoke("save", at(path)));
  expect_ok(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}));
  expect_ok(s->invoke("load_client", client(path)));
  expect_error(s->invoke("load_client", client(path)),
               "client with id 54bf295d8d610fb3fa085cd936e25ad67c94a1012f8f3c37 has already been "
               "loaded before, can not be loaded twice");
}

TEST_F(VaultServiceTest, SaveAndRemoveAnswerWithThePreviousValue) {
  const std::string path = vault_path();
  auto s = make_service();
  open(*s, path);
  EXPECT_EQ(s->invoke("save_store_record", put(path, "k", {1})).value, nullptr);
  EXPECT_EQ(s->invoke("save_store_record", put(path, "k", {2})).value, json(Bytes{1}));
  EXPECT_EQ(s->invoke("remove_store_record", record(path, "k")).value, json(Bytes{2}));
  EXPECT_EQ(s->invoke("remove_store_record", record(path, "k")).value, nullptr);

  // A value saved with a lifetime is gone once it has passed.
  json expiring = put(path, "e", {9});
  expiring["lifetime"] = json::parse(R"({"secs": 0, "nanos": 1})");
  expect_ok(s->invoke("save_store_record", expiring));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(s->invoke("get_store_record", record(path, "e")).value, nullptr);
  expiring["lifetime"] = {{"secs", 3600}};
  expect_ok(s->invoke("save_store_record", expiring));
  EXPECT_EQ(s->invoke("get_store_record", record(path, "e")).value, json(Bytes{9}));
}

TEST_F(VaultServiceTest, BadArgumentsAreRefused) {
  const std::string path = vault_path();
  auto s = make_service();
  open(*s, path);
  json not_bytes = put(path, "k", {});
  not_bytes["value"] = json::parse("[1, 256]");
  json negative = put(path, "k", {});
  negative["value"] = json::parse("[-1]");
  json text_value = put(path, "k", {});
  text_value["value"] = "abc";
  const struct {
    std::string command;
    json args;
    std::string want;
  } cases[] = {
      {"initialize", {{"password", "x"}},
       "invalid args `snapshotPath` for command `initialize`: command initialize missing required key snapshotPath"},
      {"save_store_record", not_bytes, "invalid args `value` for command `save_store_record`: expected an array of bytes"},
      {"save_store_record", negative, "invalid args `value` for command `save_store_record`: expected an array of bytes"},
      {"save_store_record", text_value, "invalid args `value` for command `save_store_record`: expected an array of bytes"},
      {"get_store_record", client(path),
       "invalid args `key` for command `get_store_record`: command get_store_record missing required key key"},
      {"save", json::array(), "invalid args `snapshotPath` for command `save`: command save missing required key snapshotPath"},
      // Allowed for the page but not built here: answered as the shell answers any command
      // a service does not know.
      {"save_secret", at(path), "Command save_secret not found"},
      {"export", at(path), "Command export not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    expect_error(s->invoke(c.command, c.args), c.want);
  }
}

// The page names the file; only vault files in the application's data folder are accepted,
// so a page cannot have arbitrary files read or overwritten.
TEST_F(VaultServiceTest, SnapshotPathMustBeAVaultFileBesideTheSaltFile) {
  auto s = make_service();
  TempDir elsewhere;
  const std::string name = "moxary-" + std::string(64, 'c') + ".stronghold";
  std::filesystem::create_directory(dir_ / "sub");
  const std::string refused[] = {
      (elsewhere / name).string(),
      (dir_ / "sub" / name).string(),
      (dir_ / "sub" / ".." / ".." / elsewhere.path().filename() / name).string(),
      (dir_ / "notes.txt").string(),
      (dir_ / "stronghold-salt").string(),
      (dir_ / ("moxary-" + std::string(64, 'C') + ".stronghold")).string(),
      (dir_ / ("moxary-" + std::string(63, 'c') + ".stronghold")).string(),
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    expect_error(s->invoke("initialize", {{"snapshotPath", path}, {"password", kPassword}}),
                 "invalid snapshot path: not a vault file in the application's data folder");
  }
  // The same folder written another way is fine.
  const std::string indirect = (dir_ / "sub" / ".." / name).string();
  expect_ok(s->invoke("initialize", {{"snapshotPath", indirect}, {"password", kPassword}}));
  expect_ok(s->invoke("create_client", client(indirect)));
  expect_ok(s->invoke("save", at(indirect)));
  EXPECT_TRUE(std::filesystem::exists(dir_ / name));
}

TEST_F(VaultServiceTest, TwoWritesOfTheSameStateAreDifferentFiles) {
  const std::string path = vault_path();
  auto s = make_service();
  open(*s, path);
  expect_ok(s->invoke("save_store_record", put(path, "k", {4, 5})));
  expect_ok(s->invoke("save", at(path)));
  const Bytes first = testing::read_file(path);
  // Changed and changed back: the same state, written again.
  expect_ok(s->invoke("save_store_record", put(path, "k", {6})));
  expect_ok(s->invoke("save_store_record", put(path, "k", {4, 5})));
  expect_ok(s->invoke("save", at(path)));
  const Bytes second = testing::read_file(path);
  EXPECT_NE(first, second);

  auto key = derive_file_key(salt_file_, kPassword);
  ASSERT_TRUE(key.ok());
  auto a = decode_snapshot_file(first, *key.value());
  auto b = decode_snapshot_file(second, *key.value());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
  // What this system writes: one client, empty key and vault maps, no expiry or scans.
  ASSERT_EQ(a.value().clients.size(), 1u);
  const ClientState& c = a.value().clients.begin()->second;
  EXPECT_TRUE(c.key_map.empty() && c.vault_map.empty());
  EXPECT_FALSE(c.store.scan_interval || c.store.last_scan || c.store.entries.begin()->second.expiry);
  EXPECT_GT(c.store.created.secs, 1'700'000'000u);
}

// Every write costs a full scrypt derivation, so nothing that leaves the state as the file
// holds it may cause one: not an equal value, not a removal of a missing key, not a client
// created twice, not a save or destroy with nothing new.
TEST_F(VaultServiceTest, ASaveWithoutAChangeWritesNothing) {
  const std::string path = vault_path();
  auto s = make_service();
  open(*s, path);
  expect_ok(s->invoke("save_store_record", put(path, "k", {1, 2})));
  expect_ok(s->invoke("save", at(path)));
  const Bytes saved = testing::read_file(path);

  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Case> unchanged = {
      {"a save right after a save", [] {}},
      {"the same value again",
       [&] { EXPECT_EQ(s->invoke("save_store_record", put(path, "k", {1, 2})).value, json(Bytes{1, 2})); }},
      {"a removal of a missing key", [&] { expect_ok(s->invoke("remove_store_record", record(path, "gone"))); }},
      {"the loaded client created again", [&] { expect_ok(s->invoke("create_client", client(path))); }},
      {"a read", [&] { expect_ok(s->invoke("get_store_record", record(path, "k"))); }},
  };
  for (const auto& c : unchanged) {
    c.act();
    expect_ok(s->invoke("save", at(path)));
    EXPECT_EQ(testing::read_file(path), saved) << c.name;
  }
  expect_ok(s->invoke("destroy", at(path)));
  EXPECT_EQ(testing::read_file(path), saved) << "a destroy with nothing new";

  // Opened from the file, nothing is new either.
  open(*s, path);
  expect_ok(s->invoke("save", at(path)));
  expect_ok(s->invoke("destroy", at(path)));
  EXPECT_EQ(testing::read_file(path), saved) << "a vault opened and closed";

  // Real changes are written, each one.
  open(*s, path);
  const std::vector<Case> changed = {
      {"another value", [&] { expect_ok(s->invoke("save_store_record", put(path, "k", {3}))); }},
      {"a new key", [&] { expect_ok(s->invoke("save_store_record", put(path, "n", {}))); }},
      {"a removal", [&] { expect_ok(s->invoke("remove_store_record", record(path, "k"))); }},
  };
  Bytes before = saved;
  for (const auto& c : changed) {
    c.act();
    expect_ok(s->invoke("save", at(path)));
    const Bytes after = testing::read_file(path);
    EXPECT_NE(after, before) << c.name;
    before = after;
  }
}

// A write's key derivation made ahead costs seconds of a core and half a GiB of memory: a vault
// opened from its file makes none until it changes (a sign-in reads it, and must not share the
// machine with a derivation), then one for its next write and one after each save as always.
TEST_F(VaultServiceTest, AVaultOpenedFromItsFilePreparesNoWriteUntilItChanges) {
  std::atomic<int> prepared = 0;
  VaultServiceOptions options{kTestWorkFactor};
  options.on_prepared = [&] { ++prepared; };
  // The count once no derivation has ended for a while (they run on a thread of their own, and
  // at the tests' work factor take a millisecond).
  const auto settled = [&] {
    int seen = -1;
    for (int quiet = 0; quiet < 2;) {
      quiet = seen == prepared ? quiet + 1 : 0;
      seen = prepared;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return seen;
  };
  const std::string path = vault_path();
  {
    VaultService s(salt_file_, options);
    open(s, path);
    EXPECT_EQ(settled(), 1) << "a new vault prepares its first write at the open";
    expect_ok(s.invoke("save_store_record", put(path, "k", {1})));
    expect_ok(s.invoke("save", at(path)));
    EXPECT_EQ(settled(), 2) << "and the next one after its save";
  }
  prepared = 0;
  VaultService s(salt_file_, options);  // as after a restart of the host
  open(s, path);
  expect_ok(s.invoke("get_store_record", record(path, "k")));
  expect_ok(s.invoke("save_store_record", put(path, "k", {1})));  // the same value
  expect_ok(s.invoke("remove_store_record", record(path, "missing")));
  expect_ok(s.invoke("save", at(path)));
  EXPECT_EQ(settled(), 0) << "a vault opened from its file, read and left as it was";
  expect_ok(s.invoke("remove_store_record", record(path, "k")));
  EXPECT_EQ(settled(), 1) << "its first change";
  expect_ok(s.invoke("save", at(path)));
  EXPECT_EQ(settled(), 2) << "then after each save";
  EXPECT_FALSE(stored(path, "k").has_value()) << "and the change is on disk";
}

// The program's last step: changes staged without a save are written, and nothing else.
TEST_F(VaultServiceTest, WriteUnsavedWritesOnlyVaultsWithChanges) {
  const std::string a = vault_path('a');
  const std::string b = vault_path('b');
  auto s = make_service();
  open(*s, a);
  open(*s, b);
  expect_ok(s->invoke("save_store_record", put(a, "k", {1})));
  expect_ok(s->invoke("save_store_record", put(b, "k", {2})));
  expect_ok(s->invoke("save", at(b)));
  const Bytes saved_b = testing::read_file(b);
  EXPECT_FALSE(std::filesystem::exists(a));

  EXPECT_EQ(s->write_unsaved(), std::nullopt);
  EXPECT_EQ(testing::read_file(b), saved_b);
  auto reopened = make_service();
  open(*reopened, a);
  EXPECT_EQ(reopened->invoke("get_store_record", record(a, "k")).value, json(Bytes{1}));
}

TEST_F(VaultServiceTest, OtherClientsAndTheCreationTimeSurviveASave) {
  const std::string path = vault_path();
  auto key = derive_file_key(salt_file_, kPassword);
  ASSERT_TRUE(key.ok());
  SnapshotState written;
  Id24 other{};
  other.fill(0x77);
  written.clients[other].key_map[other] = SecretBytes{1, 2, 3};
  written.clients[other].store.created = {5, 6};
  auto s = make_service();
  open(*s, path);
  expect_ok(s->invoke("save", at(path)));
  auto ours = read_snapshot_file(path, *key.value());
  ASSERT_TRUE(ours.ok());
  const TimeValue created = ours.value().clients.begin()->second.store.created;
  written.clients.insert(*ours.value().clients.begin());
  ASSERT_FALSE(write_snapshot_file(path, written, *key.value(), {kTestWorkFactor, {}}));

  open(*s, path);
  expect_ok(s->invoke("save_store_record", put(path, "k", {1})));
  expect_ok(s->invoke("save", at(path)));
  auto after = read_snapshot_file(path, *key.value());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value().clients.at(other), written.clients.at(other));
  ASSERT_EQ(after.value().clients.size(), 2u);
  for (const auto& [id, c] : after.value().clients) {
    if (id != other) EXPECT_EQ(c.store.created, created);
  }
}

TEST_F(VaultServiceTest, FailedWritesKeepTheOldFileAndTheChangesForARetry) {
  const std::string path = vault_path();
  std::atomic<int> fail_with = 0;
  auto s = make_service([&] { return fail_with.load(); });
  open(*s, path);
  expect_ok(s->invoke("save_store_record", put(path, "k", {1})));
  expect_ok(s->invoke("save", at(path)));
  const Bytes saved = testing::read_file(path);

  expect_ok(s->invoke("save_store_record", put(path, "k", {2})));
  fail_with = ENOSPC;
  const std::string no_space = "inner error occurred(I/O error: No space left on device (os error 28))";
  expect_error(s->invoke("save", at(path)), no_space);
  EXPECT_EQ(testing::read_file(path), saved);
  expect_error(s->invoke("destroy", at(path)), no_space);
  EXPECT_EQ(testing::read_file(path), saved);
  // The failed destroy put the vault back with its change.
  EXPECT_EQ(s->invoke("get_store_record", record(path, "k")).value, json(Bytes{2}));

  fail_with = 0;
  expect_ok(s->invoke("destroy", at(path)));
  auto reopened = make_service();
  open(*reopened, path);
  EXPECT_EQ(reopened->invoke("get_store_record", record(path, "k")).value, json(Bytes{2}));
}

// A write takes a whole key derivation; the page meanwhile reads and stages records (opening a
// room reads its key) and must not wait for the write. Writes still run one at a time.
TEST_F(VaultServiceTest, ARunningWriteHoldsUpNoRecordCommandOnlyOtherWrites) {
  const std::string a = vault_path('a');
  const std::string b = vault_path('b');
  std::promise<void> writing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  auto s = make_service([&] {
    if (first.exchange(false)) {
      writing.set_value();
      released.wait();
    }
    return 0;
  });
  open(*s, a);
  open(*s, b, "another password");
  expect_ok(s->invoke("save_store_record", put(a, "k", {1})));
  expect_ok(s->invoke("save_store_record", put(b, "k", {2})));
  auto held = std::async(std::launch::async, [&] { return s->invoke("save", at(a)); });
  writing.get_future().wait();
  // Released however the test ends, so a failure does not leave the write waiting.
  std::once_flag released_once;
  const auto let_go = [&] { std::call_once(released_once, [&] { release.set_value(); }); };
  struct LetGo {
    std::function<void()> f;
    ~LetGo() { f(); }
  } guard{let_go};

  struct Case {
    const char* name;
    std::function<CommandOutcome()> act;
  };
  const std::vector<Case> cases = {
      {"a read of the vault being written", [&] { return s->invoke("get_store_record", record(a, "k")); }},
      {"a change to it", [&] { return s->invoke("save_store_record", put(a, "later", {3})); }},
      {"a removal from it", [&] { return s->invoke("remove_store_record", record(a, "none")); }},
      {"a read of another vault", [&] { return s->invoke("get_store_record", record(b, "k")); }},
  };
  for (const auto& c : cases) {
    auto done = std::async(std::launch::async, c.act);
    const bool answered = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << c.name << " waited for the write";
    if (!answered) let_go();
    expect_ok(done.get());
  }
  auto second = std::async(std::launch::async, [&] { return s->invoke("save", at(b)); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a second write ran beside the first";
  let_go();
  expect_ok(held.get());
  expect_ok(second.get());
  // The change staged during the write is not in that file; it is in the next one.
  EXPECT_EQ(stored(a, "later"), std::nullopt);
  EXPECT_EQ(stored(a, "k"), Bytes{1});
  expect_ok(s->invoke("save", at(a)));
  EXPECT_EQ(stored(a, "later"), Bytes{3});
}

// Saves encrypt a copy of the records while the page goes on staging, reading and removing
// them. A save that answers must have written everything staged before it was asked for,
// whatever other saves and record commands ran beside it.
TEST_F(VaultServiceTest, ASavedChangeIsOnDiskWhateverRunsBesideTheSave) {
  const std::string a = vault_path('a');
  auto s = make_service();
  open(*s, a);
  constexpr int kWriters = 3;
  constexpr int kRounds = 8;
  std::atomic<int> writing = kWriters;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
        const Bytes value{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
        expect_ok(s->invoke("save_store_record", put(a, key, value)));
        expect_ok(s->invoke("save", at(a)));
        EXPECT_EQ(stored(a, key), value) << key << " was staged before its save answered";
      }
      --writing;
    });
  }
  // Record commands on the same vault all along, so most saves run beside a change.
  threads.emplace_back([&] {
    for (std::uint8_t n = 0; writing > 0; ++n) {
      expect_ok(s->invoke("save_store_record", put(a, "churn", {n})));
      expect_ok(s->invoke("get_store_record", record(a, "t0.0")));
      expect_ok(s->invoke("remove_store_record", record(a, "churn")));
    }
    expect_ok(s->invoke("save_store_record", put(a, "churn", {0xff})));
  });
  for (auto& th : threads) th.join();
  expect_ok(s->invoke("save", at(a)));
  for (int t = 0; t < kWriters; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
      EXPECT_EQ(stored(a, key), (Bytes{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)})) << key;
    }
  }
  EXPECT_EQ(stored(a, "churn"), Bytes{0xff}) << "the last change, made after every other save";
}

TEST_F(VaultServiceTest, ConcurrentCommandsLoseNoUpdate) {
  const std::string a = vault_path('a');
  const std::string b = vault_path('b');
  auto s = make_service();
  open(*s, a);
  open(*s, b, "another password");
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string& path = t % 2 ? b : a;
      for (int i = 0; i < kWrites; ++i) {
        const std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
        expect_ok(s->invoke("save_store_record", put(path, key, {static_cast<std::uint8_t>(i)})));
        if (i % 5 == 0) expect_ok(s->invoke("save", at(path)));
      }
    });
  }
  for (auto& th : threads) th.join();
  expect_ok(s->invoke("destroy", at(a)));
  expect_ok(s->invoke("destroy", at(b)));

  auto r = make_service();
  open(*r, a);
  open(*r, b, "another password");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
      EXPECT_EQ(r->invoke("get_store_record", record(t % 2 ? b : a, key)).value,
                json(Bytes{static_cast<std::uint8_t>(i)}))
          << key;
    }
  }
}

}  // namespace
}  // namespace moxary::vault
