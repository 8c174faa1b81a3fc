// The window's content security policy: directives in a fixed order, each a name and its sources.
#pragma once

#include <string>
#include <vector>

namespace moxary::context {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

using ContentSecurityPolicy = std::vector<CspDirective>;

// The configured policy; the API and media hosts are build settings. `api` is either a bare host
// (reached over https and wss) or an origin "scheme://host[:port]": an https origin gets the
// matching wss origin, an http origin (a development build against a local service on loopback)
// the matching ws origin. Nothing is built in: an empty `api` or `media_host` allows no such
// source, so a build that names no service reaches nothing but its own origin.
ContentSecurityPolicy default_content_security_policy(const std::string& api,
                                                      const std::string& media_host);

// "name source source; name source; …"
std::string policy_text(const ContentSecurityPolicy& policy);

// The policy for one served page: script-src gains, after its configured sources, the shell's
// script hash sources and then the page's own inline-script hash sources.
ContentSecurityPolicy page_policy(ContentSecurityPolicy policy,
                                  const std::vector<std::string>& shell_hashes,
                                  const std::vector<std::string>& page_hashes);

}  // namespace moxary::context
