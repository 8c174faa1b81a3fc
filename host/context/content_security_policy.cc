#include "context/content_security_policy.h"

#include <string_view>

namespace moxary::context {
namespace {

// The API's page origin and socket origin, in that order; none for a build that names no API.
std::vector<std::string> api_sources(const std::string& api) {
  constexpr std::string_view kHttp = "http://", kHttps = "https://";
  if (api.empty()) return {};
  if (api.starts_with(kHttp)) return {api, "ws://" + api.substr(kHttp.size())};
  if (api.starts_with(kHttps)) return {api, "wss://" + api.substr(kHttps.size())};
  return {"https://" + api, "wss://" + api};
}

}  // namespace

ContentSecurityPolicy default_content_security_policy(const std::string& api,
                                                      const std::string& media_host) {
  std::vector<std::string> connect = api_sources(api);
  connect.insert(connect.begin(), "'self'");
  if (!media_host.empty()) connect.insert(connect.end(), {"https://" + media_host, "wss://" + media_host});
  return {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "asset:", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'"}},
      {"worker-src", {"'self'", "blob:"}},
      // 'wasm-unsafe-eval' lets the page compile the security core module; nothing else is eval'd.
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"connect-src", connect},
      {"frame-ancestors", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
      {"object-src", {"'none'"}},
  };
}

std::string policy_text(const ContentSecurityPolicy& policy) {
  std::string text;
  for (const auto& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += " " + source;
  }
  return text;
}

ContentSecurityPolicy page_policy(ContentSecurityPolicy policy,
                                  const std::vector<std::string>& shell_hashes,
                                  const std::vector<std::string>& page_hashes) {
  for (auto& directive : policy) {
    if (directive.name != "script-src") continue;
    directive.sources.insert(directive.sources.end(), shell_hashes.begin(), shell_hashes.end());
    directive.sources.insert(directive.sources.end(), page_hashes.begin(), page_hashes.end());
  }
  return policy;
}

}  // namespace moxary::context
