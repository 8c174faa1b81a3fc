#include "commands/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>

#include "shell/application.h"
#include "vault/scrypt_process.h"
#include "tests/fixture_assets.h"

namespace moxary::commands {
namespace {

namespace fs = std::filesystem;
using shell::Answer;

struct FakeWindow : platform::Window {
  std::string label() const override { return "main"; }
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override { maximized = !maximized; calls.push_back("toggle_maximize"); }
  bool is_maximized() const override { return maximized; }
  void close() override { calls.push_back("close"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  std::vector<std::string> calls;
  bool maximized = false;
};

// Runs nothing: tests call the application directly. The save dialog "chooses" a fixed path.
struct FakePlatform : platform::Platform {
  explicit FakePlatform(fs::path root) : root(std::move(root)) {}
  std::optional<std::string> initialize(int&, char**&) override { return std::nullopt; }
  platform::Window* create_window(const platform::WindowSpec&, std::string&) override { return &window; }
  void run(std::function<void()> on_ready) override { on_ready(); }
  void post_to_main(std::function<void()> task) override { task(); }
  std::optional<fs::path> local_data_root(std::string&) const override { return root; }
  void show_save_dialog(platform::Window&, const platform::SaveDialogOptions& options,
                        std::function<void(std::optional<fs::path>)> done) override {
    last_title = options.title;
    done(choice);
  }
  fs::path root;
  FakeWindow window;
  std::optional<fs::path> choice;
  std::string last_title;
};

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : files_(std::map<std::string, std::string>{{"/index.html", "<p></p>"}}) {
    char pattern[] = "/tmp/moxary-services-XXXXXX";
    root_ = mkdtemp(pattern);
    auto platform = std::make_unique<FakePlatform>(root_);
    platform_ = platform.get();
    auto grants = std::make_shared<SavedFileGrants>();
    shell::ApplicationBuilder builder;
    builder.add_service("path", make_path_service())
        .add_service("window", make_window_service())
        .add_service("dialog", make_dialog_service(grants))
        .add_service("fs", make_fs_service(grants));
    app_ = std::make_unique<shell::Application>(std::move(builder), context::create_context(files_.description()),
                                                std::move(platform), false);
    int argc = 0;
    char** argv = nullptr;
    app_->run(argc, argv);  // the fake runs the ready step at once: the window exists
  }
  ~ServicesTest() override { fs::remove_all(root_); }

  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    std::optional<Answer> got;
    app_->dispatch({command, std::move(args), {"main", true}, [&](Answer a) { got = std::move(a); }});
    EXPECT_TRUE(got) << command;
    return got.value_or(Answer::failure("no answer"));
  }

  testing::FixtureAssets files_;
  fs::path root_;
  FakePlatform* platform_;
  std::unique_ptr<shell::Application> app_;
};

TEST_F(ServicesTest, PathResolvesOnlyInsideTheDataFolder) {
  const std::string folder = (root_ / "app.moxary.client").string();
  const struct {
    nlohmann::json args;
    Answer want;
  } cases[] = {
      {{{"directory", 15}}, Answer::success(folder)},
      {{{"directory", 15}, {"path", "logs/a.txt"}}, Answer::success(folder + "/logs/a.txt")},
      {{{"directory", 15}, {"path", "../escape"}}, Answer::failure("path must stay inside the base directory")},
      {{{"directory", 15}, {"path", "/etc/passwd"}}, Answer::failure("path must be relative to the base directory")},
      {{{"directory", 3}}, Answer::failure("unsupported base directory 3")},
      {nlohmann::json::object(),
       Answer::failure("invalid args `directory` for command `resolve_directory`: command resolve_directory "
                       "missing required key directory")},
      {{{"directory", "15"}},
       Answer::failure("invalid args `directory` for command `resolve_directory`: expected an integer")},
  };
  for (const auto& c : cases) {
    const Answer got = call("plugin:path|resolve_directory", c.args);
    EXPECT_EQ(got.ok, c.want.ok) << c.args;
    EXPECT_EQ(got.value, c.want.value) << c.args;
    EXPECT_EQ(got.error, c.want.error) << c.args;
  }
  EXPECT_EQ(call("plugin:path|join", {{"paths", {folder, "moxary-ab.stronghold"}}}).value,
            folder + "/moxary-ab.stronghold");
  EXPECT_EQ(call("plugin:path|join", {{"paths", "x"}}).error,
            "invalid args `paths` for command `join`: expected an array of strings");
}

TEST_F(ServicesTest, FileWritingOnlyReachesTheFileTheUserChose) {
  const fs::path chosen = root_ / "recovery.json";
  const fs::path other = root_ / "elsewhere.txt";
  EXPECT_FALSE(call("plugin:fs|write_text_file", {{"path", chosen.string()}, {"contents", "x"}}).ok);
  EXPECT_FALSE(fs::exists(chosen));

  platform_->choice = chosen;
  const Answer saved = call("plugin:dialog|save", {{"options", {{"title", "Save recovery file"}}}});
  EXPECT_EQ(saved.value, chosen.string());
  EXPECT_EQ(platform_->last_title, "Save recovery file");

  EXPECT_TRUE(call("plugin:fs|write_text_file", {{"path", chosen.string()}, {"contents", "{\"v\":3}"}}).ok);
  std::stringstream written;
  written << std::ifstream(chosen).rdbuf();
  EXPECT_EQ(written.str(), "{\"v\":3}");
  const Answer refused = call("plugin:fs|write_text_file", {{"path", other.string()}, {"contents", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(fs::exists(other));

  platform_->choice = std::nullopt;  // cancelled
  EXPECT_EQ(call("plugin:dialog|save", nlohmann::json::object()).value, nullptr);
}

// Grants and writes compare the paths the file system resolves, not the texts: a link inside
// the chosen folder cannot turn "chosen/link/../name" into a file the user never chose.
TEST_F(ServicesTest, FileWritingComparesThePathsTheFileSystemResolves) {
  fs::create_directories(root_ / "chosen");
  fs::create_directories(root_ / "elsewhere" / "deeper");
  fs::create_directory_symlink(root_ / "elsewhere" / "deeper", root_ / "chosen" / "link");
  platform_->choice = root_ / "chosen" / "file.json";
  ASSERT_TRUE(call("plugin:dialog|save", nlohmann::json::object()).ok);

  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"chosen/link/../file.json", false},  // resolves to elsewhere/file.json
      {"chosen/link/file.json", false},
      {"chosen/./file.json", true},
      {"elsewhere/deeper/../../chosen/file.json", true},
      {"chosen/file.json/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer got = call("plugin:fs|write_text_file", {{"path", (root_ / c.path).string()}, {"contents", c.path}});
    EXPECT_EQ(got.ok, c.ok) << got.error;
  }
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "file.json"));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "deeper" / "file.json"));
  std::stringstream written;
  written << std::ifstream(root_ / "chosen" / "file.json").rdbuf();
  EXPECT_EQ(written.str(), "elsewhere/deeper/../../chosen/file.json");

  // The chosen name itself replaced by a link: the write does not follow it.
  fs::remove(root_ / "chosen" / "file.json");
  fs::create_symlink(root_ / "elsewhere" / "target.txt", root_ / "chosen" / "file.json");
  const Answer through_link =
      call("plugin:fs|write_text_file", {{"path", (root_ / "chosen" / "file.json").string()}, {"contents", "x"}});
  EXPECT_FALSE(through_link.ok);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "target.txt"));
}

// A file is written whole or not at all: bytes as given, into a temporary file renamed over the
// chosen name, so a hard link planted at that name cannot carry the write into the file it
// shares, and a failed write leaves what was there.
TEST_F(ServicesTest, FileWritingReplacesTheChosenFileWhole) {
  const fs::path chosen = root_ / "cat.png";
  const fs::path shared = root_ / "holiday.png";
  const auto read = [](const fs::path& p) {
    std::stringstream out;
    out << std::ifstream(p, std::ios::binary).rdbuf();
    return out.str();
  };
  platform_->choice = chosen;
  ASSERT_TRUE(call("plugin:dialog|save", nlohmann::json::object()).ok);

  ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", chosen.string()}, {"contents", {0, 1, 2, 255}}}).ok);
  EXPECT_EQ(read(chosen), std::string("\x00\x01\x02\xff", 4));
  for (const nlohmann::json& bad : {nlohmann::json{256}, nlohmann::json{-1}, nlohmann::json{"a"}, nlohmann::json{1.5}}) {
    EXPECT_FALSE(call("plugin:fs|write_text_file", {{"path", chosen.string()}, {"contents", bad}}).ok) << bad;
  }
  EXPECT_EQ(read(chosen), std::string("\x00\x01\x02\xff", 4));

  fs::create_hard_link(chosen, shared);
  ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", chosen.string()}, {"contents", "new"}}).ok);
  EXPECT_EQ(read(chosen), "new");
  EXPECT_EQ(read(shared), std::string("\x00\x01\x02\xff", 4));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cat.png", "holiday.png"})) << "no temporary file is left";
}

// The password and record values in a vault command's arguments are wiped in place once the
// command ran, before the answer goes back (the memory is still ours to look at then).
TEST_F(ServicesTest, VaultCommandArgumentsAreWipedOnceTheCommandRan) {
  app_->manage_service("vault", make_vault_service(root_ / "app.moxary.client" / "stronghold-salt", app_->workers()));
  const std::string password(64, 'p');
  nlohmann::json args = {{"snapshotPath", (root_ / "elsewhere.stronghold").string()},
                         {"password", password},
                         {"extra", {{"value", {1, 2, 3}}}}};
  const char* password_bytes = args["password"].get_ref<const std::string&>().data();
  const nlohmann::json* values = &args["extra"]["value"];
  std::promise<std::pair<std::string, nlohmann::json>> seen;
  app_->dispatch({"plugin:vault|initialize", std::move(args), {"main", true}, [&](Answer a) {
                    EXPECT_FALSE(a.ok);  // not a vault path: refused before any key derivation
                    seen.set_value({std::string(password_bytes, password.size()), *values});
                  }});
  const auto [left, numbers] = seen.get_future().get();
  EXPECT_EQ(left, std::string(password.size(), '\0'));
  EXPECT_EQ(numbers, nlohmann::json::array({0, 0, 0}));
}

TEST_F(ServicesTest, WindowCommandsReachTheCallersWindow) {
  for (const char* command : {"minimize", "toggle_maximize", "internal_toggle_maximize", "start_dragging", "close"}) {
    EXPECT_TRUE(call(std::string("plugin:window|") + command, {{"label", "main"}}).ok) << command;
  }
  EXPECT_EQ(platform_->window.calls, (std::vector<std::string>{"minimize", "toggle_maximize", "toggle_maximize",
                                                               "start_dragging", "close"}));
  EXPECT_EQ(call("plugin:window|inner_size").error, "Command inner_size not found");
}

TEST_F(ServicesTest, VaultCommandsRunOnTheWorkerPool) {
  app_->manage_service("vault", make_vault_service(root_ / "app.moxary.client" / "stronghold-salt", app_->workers()));
  std::promise<std::pair<Answer, std::thread::id>> answered;
  app_->dispatch({"plugin:vault|destroy", {{"snapshotPath", (root_ / "elsewhere.stronghold").string()}}, {"main", true},
                  [&](Answer a) { answered.set_value({std::move(a), std::this_thread::get_id()}); }});
  const auto thread = answered.get_future().get().second;
  EXPECT_NE(thread, std::this_thread::get_id()) << "a vault command answered on the calling thread";
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The program's vault service derives its keys in the helper the build puts beside the program
// (beside this test too): a derivation's buffer, 64 MiB at 2^16, never enters this process.
TEST_F(ServicesTest, TheVaultDerivesItsKeysInTheHelperBesideTheProgram) {
  vault::run_scrypt_in({});
  app_->manage_service("vault", make_vault_service(root_ / "app.moxary.client" / "stronghold-salt", app_->workers()));
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) GTEST_SKIP() << "/proc/self/clear_refs not writable";
  const long before = peak_resident_kib();
  const std::vector<std::uint8_t> passphrase(32, 1), salt(44, 2);
  std::array<std::uint8_t, vault::kScryptKeyLen> key{};
  const auto failed = vault::derive_scrypt(passphrase, salt, 16, key);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_LT(peak_resident_kib() - before, 16 * 1024) << "KiB more at the peak";
  vault::run_scrypt_in({});
}

}  // namespace
}  // namespace moxary::commands
