#include "shell/command_bridge.h"

#include <gtest/gtest.h>

#include "context/command_allow_list.h"

namespace moxary::shell {
namespace {

using context::CallOrigin;
using context::CommandAllowList;

TEST(CommandAllowList, HoldsExactlyTheServiceCommandsPerService) {
  const auto list = CommandAllowList::default_list();
  EXPECT_EQ(list.size(), 108u);
  std::map<std::string, int> per_service;
  for (const auto& name : list.commands()) per_service[name.substr(0, name.find('|'))]++;
  const std::map<std::string, int> want = {
      {"plugin:app", 8},  {"plugin:dialog", 1},    {"plugin:event", 4},   {"plugin:fs", 1},
      {"plugin:image", 5}, {"plugin:menu", 22},    {"plugin:path", 8},    {"plugin:resources", 1},
      {"plugin:vault", 10}, {"plugin:tray", 12},   {"plugin:webview", 4}, {"plugin:window", 32},
  };
  EXPECT_EQ(per_service, want);
}

// Records what reaches it and answers with the command it got.
class EchoService : public Service {
 public:
  void invoke(std::string_view command, PageCall call) override {
    seen.emplace_back(command);
    if (command == "implemented") return call.respond(Answer::success(std::string(command)));
    call.respond(Answer::failure(not_found_text(command)));
  }
  std::vector<std::string> seen;
};

struct BridgeCase {
  const char* command;
  CallOrigin origin;
  Answer want;
  bool reaches_service;
};

TEST(CommandBridge, ChecksTheAllowListBeforeAnyService) {
  const auto list = CommandAllowList::default_list();
  const CallOrigin main_local{"main", true};
  const BridgeCase cases[] = {
      // Allowed and reaching a service, which answers "not found" for what it does not implement.
      {"plugin:vault|destroy", main_local, Answer::failure("Command destroy not found"), true},
      {"plugin:window|minimize", main_local, Answer::failure("Command minimize not found"), true},
      // Allowed, but no such service is registered.
      {"plugin:tray|new", main_local, Answer::failure("Command new not found"), false},
      // Refused: not in the list although the service offers it, or unknown.
      {"plugin:vault|remove_secret", main_local,
       Answer::failure("Command plugin:vault|remove_secret not allowed by ACL"), false},
      {"plugin:window|set_title", main_local,
       Answer::failure("Command plugin:window|set_title not allowed by ACL"), false},
      {"plugin:window|start_resize_dragging", main_local,
       Answer::failure("Command plugin:window|start_resize_dragging not allowed by ACL"), false},
      {"plugin:vault", main_local, Answer::failure("Command plugin:vault not allowed by ACL"), false},
      // Refused: a remote page, or another window, even for an allowed command.
      {"plugin:vault|destroy", {"main", false},
       Answer::failure("Command plugin:vault|destroy not allowed by ACL"), false},
      {"plugin:vault|destroy", {"settings", true},
       Answer::failure("Command plugin:vault|destroy not allowed by ACL"), false},
      // Bare names go to the host's own handler, never through the list, but from the same
      // callers only: a page that is not the window's own top page reaches none of them.
      {"device_unlock_status", main_local, Answer::success("native"), false},
      {"device_unlock_status", {"main", false},
       Answer::failure("Command device_unlock_status not allowed by ACL"), false},
      {"reset_all_incompatible_secure_storage", {"main", false},
       Answer::failure("Command reset_all_incompatible_secure_storage not allowed by ACL"), false},
      {"no_such_command", main_local, Answer::failure("Command no_such_command not found"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto vault = std::make_shared<EchoService>();
    auto window = std::make_shared<EchoService>();
    std::map<std::string, std::shared_ptr<Service>, std::less<>> services{{"vault", vault}, {"window", window}};
    CommandBridge bridge(list, services, [](PageCall& call) {
      if (call.command != "device_unlock_status") return false;
      call.respond(Answer::success("native"));
      return true;
    });
    std::optional<Answer> got;
    bridge.dispatch({c.command, nlohmann::json::object(), c.origin, [&](Answer a) { got = std::move(a); }});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ok, c.want.ok);
    EXPECT_EQ(got->value, c.want.value);
    EXPECT_EQ(got->error, c.want.error);
    EXPECT_EQ(vault->seen.size() + window->seen.size(), c.reaches_service ? 1u : 0u);
  }
}

}  // namespace
}  // namespace moxary::shell
