// The API entry of the window's policy: a bare host, an https origin, or a loopback http origin of
// a development build; the socket origin must follow the page origin's scheme and port.
#include "context/content_security_policy.h"

#include <gtest/gtest.h>

namespace moxary::context {
namespace {

std::string connect_src(const std::string& api) {
  for (const auto& directive : default_content_security_policy(api, "media.example.org")) {
    if (directive.name != "connect-src") continue;
    std::string text;
    for (const auto& source : directive.sources) text += (text.empty() ? "" : " ") + source;
    return text;
  }
  return "(no connect-src)";
}

TEST(ContentSecurityPolicyApiOrigin, SocketOriginFollowsThePageOrigin) {
  struct Case {
    const char* api;
    const char* want;
  } cases[] = {
      {"api.example.org",
       "'self' https://api.example.org wss://api.example.org https://media.example.org wss://media.example.org"},
      {"https://api.example.org:8443",
       "'self' https://api.example.org:8443 wss://api.example.org:8443 https://media.example.org "
       "wss://media.example.org"},
      {"http://127.0.0.1:47811",
       "'self' http://127.0.0.1:47811 ws://127.0.0.1:47811 https://media.example.org wss://media.example.org"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect_src(c.api), c.want) << c.api;
}

TEST(ContentSecurityPolicyApiOrigin, ABuildThatNamesNoServiceReachesOnlyItsOwnOrigin) {
  const auto connect_of = [](const std::string& api, const std::string& media) {
    for (const auto& directive : default_content_security_policy(api, media)) {
      if (directive.name == "connect-src") return directive.sources;
    }
    return std::vector<std::string>{"(no connect-src)"};
  };
  using Sources = std::vector<std::string>;
  EXPECT_EQ(connect_of("", ""), Sources{"'self'"});
  EXPECT_EQ(connect_of("", "m.example.org"), (Sources{"'self'", "https://m.example.org", "wss://m.example.org"}));
  EXPECT_EQ(connect_of("api.example.org", ""), (Sources{"'self'", "https://api.example.org", "wss://api.example.org"}));
}

TEST(ContentSecurityPolicyApiOrigin, DevelopmentOriginChangesNothingButTheApiSources) {
  const std::string production = policy_text(default_content_security_policy("api.example.org", "m.example.org"));
  std::string development = policy_text(default_content_security_policy("http://127.0.0.1:9", "m.example.org"));
  const std::string from = "http://127.0.0.1:9 ws://127.0.0.1:9";
  const auto at = development.find(from);
  ASSERT_NE(at, std::string::npos) << development;
  development.replace(at, from.size(), "https://api.example.org wss://api.example.org");
  EXPECT_EQ(development, production);
}

}  // namespace
}  // namespace moxary::context
