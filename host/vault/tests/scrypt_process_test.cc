#include "scrypt_process.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>

#include "age_scrypt.h"
#include "test_support.h"
#include "vault_service.h"

namespace moxary::vault {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::TempDir;
using Key = std::array<std::uint8_t, kScryptKeyLen>;

const std::filesystem::path kHelper = MOXARY_SCRYPT_HELPER;

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  randombytes_buf(b.data(), n);
  return b;
}

Bytes age_salt(const Bytes& stanza_salt) {
  Bytes s = testing::as_bytes("age-encryption.org/v1/scrypt");
  s.insert(s.end(), stanza_salt.begin(), stanza_salt.end());
  return s;
}

std::string hex(const Key& k) {
  std::string out(k.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), k.data(), k.size());
  out.pop_back();
  return out;
}

// Derivations of the process go where the test says, and back in this process afterwards.
struct DerivingIn {
  explicit DerivingIn(std::filesystem::path helper) { run_scrypt_in(std::move(helper)); }
  ~DerivingIn() { run_scrypt_in({}); }
};

// A stand-in helper: a shell script that takes the request and does what `body` says instead of
// deriving (it runs with no environment, so with full paths).
std::filesystem::path fake_helper(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n/bin/cat >/dev/null\n" << body << "\n";
  chmod(path.c_str(), 0700);
  return path;
}

// The child's key is libsodium's key: the published scrypt vector (RFC 7914, its first 32 bytes)
// and the salts of age scrypt stanzas with vault-like passphrases (32 raw bytes) at several work
// factors.
TEST(ScryptProcess, TheChildDerivesTheKeyThisProcessDerives) {
  struct Case {
    Bytes passphrase, salt;
    int log_n;
    std::string expected_hex;  // empty: whatever this process derives
  };
  const std::vector<Case> cases = {
      {testing::as_bytes("pleaseletmein"), testing::as_bytes("SodiumChloride"), 14,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"},
      {random_bytes(32), age_salt(random_bytes(16)), 1, ""},
      {random_bytes(32), age_salt(random_bytes(16)), 10, ""},
      {random_bytes(32), age_salt(random_bytes(16)), 15, ""},
      {testing::as_bytes(""), age_salt(Bytes(16, 0)), 10, ""},
      {random_bytes(kScryptMaxInput), random_bytes(kScryptMaxInput), 4, ""},
  };
  for (const auto& c : cases) {
    Key here{}, there{};
    ASSERT_TRUE(scrypt_in_this_process(c.passphrase, c.salt, c.log_n, here));
    const auto failed = scrypt_in_child(kHelper, c.passphrase, c.salt, c.log_n, there);
    ASSERT_FALSE(failed) << failed->text;
    EXPECT_EQ(hex(there), hex(here)) << "log_n " << c.log_n;
    if (!c.expected_hex.empty()) EXPECT_EQ(hex(there), c.expected_hex);
  }
}

// Files written with the derivations in the child open with them here, and the other way round.
TEST(ScryptProcess, FilesWrittenEitherWayOpenEitherWay) {
  const Bytes passphrase = random_bytes(32);
  const Bytes plain = random_bytes(1000);
  Result<std::vector<std::uint8_t>> in_child = Error{};
  {
    DerivingIn child(kHelper);
    in_child = age_scrypt_encrypt(plain, passphrase, testing::kTestWorkFactor);
  }
  auto here = age_scrypt_encrypt(plain, passphrase, testing::kTestWorkFactor);
  ASSERT_TRUE(in_child.ok() && here.ok());
  auto opened_here = age_scrypt_decrypt(in_child.value(), passphrase);
  ASSERT_TRUE(opened_here.ok()) << opened_here.error();
  EXPECT_EQ(Bytes(opened_here.value().begin(), opened_here.value().end()), plain);
  DerivingIn child(kHelper);
  auto opened_in_child = age_scrypt_decrypt(here.value(), passphrase);
  ASSERT_TRUE(opened_in_child.ok()) << opened_in_child.error();
  EXPECT_EQ(Bytes(opened_in_child.value().begin(), opened_in_child.value().end()), plain);
  EXPECT_EQ(age_scrypt_decrypt(here.value(), random_bytes(32)).error(), "BadFileKey");
}

// Whatever goes wrong in the child is an error naming it, and the key is left as it was.
TEST(ScryptProcess, AChildThatFailsOrAnswersWronglyIsAnErrorNeverAKey) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"killed", "kill -KILL $$", "ScryptFailed { process: ended by signal 9 }"},
      {"crashes", "kill -SEGV $$", "ScryptFailed { process: ended by signal 11 }"},
      {"short", "/usr/bin/head -c 12 /dev/zero", "ScryptFailed { process: answered 12 bytes }"},
      {"long", "/usr/bin/head -c 33 /dev/zero", "ScryptFailed { process: answered 33 bytes }"},
      {"silent", "exit 0", "ScryptFailed { process: answered 0 bytes }"},
      {"fails-after-a-key", "/usr/bin/head -c 32 /dev/zero; exit 1",
       "ScryptFailed { process: exited with status 1 }"},
      {"dies-after-a-key", "/usr/bin/head -c 32 /dev/zero; kill -KILL $$",
       "ScryptFailed { process: ended by signal 9 }"},
      {"no-memory", "exit 3", "ScryptFailed"},
  };
  const Bytes passphrase = random_bytes(32);
  const Bytes salt = age_salt(random_bytes(16));
  Key untouched;
  untouched.fill(0xa5);
  for (const auto& c : cases) {
    Key key = untouched;
    const auto failed = scrypt_in_child(fake_helper(dir, c.name, c.body), passphrase, salt, 10, key);
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->text, c.error) << c.name;
    EXPECT_EQ(key, untouched) << c.name;
  }
  Key key{};
  const auto missing = scrypt_in_child(dir / "absent", passphrase, salt, 10, key);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text.rfind("ScryptFailed { process: could not start ", 0), 0u) << missing->text;
}

// The helper takes exactly one well-formed request from its parent, or derives nothing.
TEST(ScryptProcess, TheHelperRefusesAMalformedRequest) {
  struct Case {
    const char* name;
    std::string request;  // printf format
    int status;
  };
  const std::string pass_salt = "\\001\\000\\001\\000AB";  // 1-byte passphrase, 1-byte salt
  const std::vector<Case> cases = {
      {"well formed", "\\001\\012" + pass_salt, 0},
      {"another version", "\\002\\012" + pass_salt, 2},
      {"work factor 0", "\\001\\000" + pass_salt, 2},
      {"work factor 24", "\\001\\030" + pass_salt, 2},
      {"passphrase too long", "\\001\\012\\001\\004\\001\\000AB", 2},
      {"cut short", "\\001\\012\\001\\000\\001\\000A", 2},
      {"a byte too many", "\\001\\012" + pass_salt + "C", 2},
      {"nothing", "", 2},
  };
  for (const auto& c : cases) {
    // The helper's parent is the shell, $$.
    const int status =
        std::system(("printf '" + c.request + "' | " + kHelper.string() + " $$ >/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
  }
  // Started by anyone but the process it names, it ends without reading.
  const int status = std::system(("printf '\\001\\012\\001\\000\\001\\000AB' | " + kHelper.string() + " 1").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The derivation's buffer (64 MiB at 2^16) is the child's: this process's peak resident memory
// stays where it was. Derived here, the same buffer shows in it, so the measure sees it.
TEST(ScryptProcess, TheBufferIsNeverInThisProcess) {
  const Bytes passphrase = random_bytes(32);
  const Bytes salt = age_salt(random_bytes(16));
  constexpr long kBufferKiB = 64 * 1024;
  for (const bool in_child : {true, false}) {
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";  // resets the peak to what is resident now
    }
    if (!std::ofstream("/proc/self/clear_refs")) GTEST_SKIP() << "/proc/self/clear_refs not writable";
    const long before = peak_rss_kib();
    Key key{};
    if (in_child) {
      ASSERT_FALSE(scrypt_in_child(kHelper, passphrase, salt, 16, key));
    } else {
      ASSERT_TRUE(scrypt_in_this_process(passphrase, salt, 16, key));
    }
    const long grew = peak_rss_kib() - before;
    if (in_child) {
      EXPECT_LT(grew, kBufferKiB / 4) << "KiB";
    } else {
      EXPECT_GE(grew, kBufferKiB * 9 / 10) << "KiB";
    }
  }
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A program that ends mid-derivation takes its helper with it: no orphan burning a core and half
// a GiB for seconds. This process adopts orphans here, so it sees how the helper ended.
TEST(ScryptProcess, TheHelperDiesWithTheProgram) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  const pid_t program = fork();
  if (program == 0) {
    Key key{};
    const Bytes passphrase(32, 1), salt(44, 2);
    scrypt_in_child(kHelper, passphrase, salt, 19, key);
    _exit(0);
  }
  ASSERT_GT(program, 0);
  // The helper, once its buffer fills (past its start-up, deriving).
  pid_t helper = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream children("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
    pid_t pid = 0;
    if (children >> pid && resident_kib(pid) > 100 * 1024) {
      helper = pid;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  ASSERT_GT(helper, 0) << "no deriving helper seen";
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// A vault service deriving in the helper writes and reopens its file; a helper that crashes
// fails the save with its reason and leaves the file as it was.
TEST(ScryptProcess, AVaultSavesThroughTheHelperAndSaysWhenItFails) {
  TempDir dir;
  const auto salt_file = dir / "stronghold-salt";
  const std::string path = (dir / ("moxary-" + std::string(64, 'c') + ".stronghold")).string();
  const json at = {{"snapshotPath", path}};
  const json client = {{"snapshotPath", path}, {"client", "c"}};
  auto put = [&](std::uint8_t v) {
    json a = client;
    a["key"] = "k";
    a["value"] = Bytes{v};
    return a;
  };
  auto open = [&](VaultService& s) {
    ASSERT_TRUE(s.invoke("initialize", {{"snapshotPath", path}, {"password", "pw"}}).ok);
    if (!s.invoke("load_client", client).ok) ASSERT_TRUE(s.invoke("create_client", client).ok);
  };
  {
    DerivingIn child(kHelper);
    VaultService s(salt_file, VaultServiceOptions{testing::kTestWorkFactor});
    open(s);
    ASSERT_TRUE(s.invoke("save_store_record", put(1)).ok);
    const auto saved = s.invoke("save", at);
    ASSERT_TRUE(saved.ok) << saved.error;
  }
  const Bytes written = testing::read_file(path);
  {
    DerivingIn crashing(fake_helper(dir, "crashing", "kill -SEGV $$"));
    VaultService s(salt_file, VaultServiceOptions{testing::kTestWorkFactor});
    const auto opened = s.invoke("initialize", {{"snapshotPath", path}, {"password", "pw"}});
    EXPECT_EQ(opened.error,
              "inner error occurred(invalid file failed to decode/decrypt age content "
              "ScryptFailed { process: ended by signal 11 })");
  }
  {
    DerivingIn child(kHelper);
    VaultService s(salt_file, VaultServiceOptions{testing::kTestWorkFactor});
    open(s);
    const auto got = s.invoke("get_store_record", [&] { json a = client; a["key"] = "k"; return a; }());
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value, json(Bytes{1}));
    // Before the change, which starts the next write's derivation.
    run_scrypt_in(fake_helper(dir, "short", "/usr/bin/head -c 12 /dev/zero"));
    ASSERT_TRUE(s.invoke("save_store_record", put(2)).ok);
    const auto saved = s.invoke("save", at);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find("ScryptFailed { process: answered 12 bytes }"), std::string::npos)
        << saved.error;
  }
  EXPECT_EQ(testing::read_file(path), written);
}

}  // namespace
}  // namespace moxary::vault
