#include "shell/command_bridge.h"

namespace moxary::shell {

namespace {
constexpr std::string_view kServicePrefix = "plugin:";
}

CommandBridge::CommandBridge(const context::CommandAllowList& allow_list,
                             std::map<std::string, std::shared_ptr<Service>, std::less<>>& services,
                             NativeCommandHandler native)
    : allow_list_(allow_list), services_(services), native_(std::move(native)) {}

void CommandBridge::dispatch(PageCall call) {
  if (!call.args.is_object()) call.args = nlohmann::json::object();
  const std::string name = call.command;
  if (!name.starts_with(kServicePrefix)) {
    // The host's own commands delete vault files: the same callers as the service commands.
    if (!call.origin.local_page) {
      call.respond(Answer::failure(context::not_allowed_text(name)));
      return;
    }
    if (!native_ || !native_(call)) call.respond(Answer::failure(not_found_text(name)));
    return;
  }
  if (!allow_list_.allows(name, call.origin)) {
    call.respond(Answer::failure(context::not_allowed_text(name)));
    return;
  }
  const std::string_view rest = std::string_view(name).substr(kServicePrefix.size());
  const auto bar = rest.find('|');
  const std::string_view service_name = bar == std::string_view::npos ? rest : rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
  const auto service = services_.find(service_name);
  if (service == services_.end()) {
    call.respond(Answer::failure(not_found_text(command)));
    return;
  }
  service->second->invoke(std::string(command), std::move(call));
}

}  // namespace moxary::shell
