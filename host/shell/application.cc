#include "shell/application.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <iostream>

namespace moxary::shell {

ApplicationBuilder& ApplicationBuilder::add_service(std::string name, std::shared_ptr<Service> service) {
  if (!services_.contains(name)) order_.push_back(name);
  services_[std::move(name)] = std::move(service);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Application::Application(ApplicationBuilder builder, context::ApplicationContext context,
                         std::unique_ptr<platform::Platform> platform, bool automation,
                         std::function<void()> on_first_load)
    : context_(std::move(context)),
      platform_(std::move(platform)),
      services_(std::move(builder.services_)),
      setup_(std::move(builder.setup_)),
      handler_(std::move(builder.handler_)),
      automation_(automation),
      on_first_load_(std::move(on_first_load)),
      workers_(4) {
  server_ = std::make_unique<context::AssetServer>(
      *context_.assets, context_.config.content_security_policy, std::string(platform::kOrigin));
  bridge_ = std::make_unique<CommandBridge>(
      context_.allow_list, services_,
      [this](PageCall& call) { return handler_ && handler_(*this, call); });
  for (auto& [name, service] : services_) service->attach(*this);
}

Application::~Application() = default;

void Application::manage_service(std::string name, std::shared_ptr<Service> service) {
  service->attach(*this);
  services_[std::move(name)] = std::move(service);
}

platform::Window* Application::window(std::string_view label) {
  return main_window_ && main_window_->label() == label ? main_window_ : nullptr;
}

std::optional<std::filesystem::path> Application::local_data_folder(std::string& error) const {
  auto root = platform_->local_data_root(error);
  if (!root) return std::nullopt;
  return *root / context_.config.identity.identifier;
}

void Application::dispatch(PageCall call) { bridge_->dispatch(std::move(call)); }

int Application::run(int& argc, char**& argv) {
  if (auto error = platform_->initialize(argc, argv)) {
    std::cerr << "run Moxary client: " << *error << std::endl;
    std::exit(101);
  }
  platform_->run([this] { on_ready(); });
  // The loop has ended: the window closed, or SIGTERM or SIGINT. The commands already queued
  // (vault saves among them) run to their end, then each service puts away what it holds.
  workers_.drain();
  for (auto& [name, service] : services_) service->shutdown();
  return 0;
}

namespace {

// 32 random bytes as hex: what the injected bridge signs its messages with for this run.
std::string new_bridge_token() {
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, 32> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 2 * bytes.size() + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 2 * bytes.size());
}

}  // namespace

void Application::on_ready() {
  platform::WindowSpec spec;
  spec.config = context_.config.window;
  spec.icon = context_.icon;
  spec.serve = [this](std::string_view path) { return server_->serve(path); };
  spec.bridge_token = new_bridge_token();
  for (const auto& script : context_.assets->shell_scripts()) {
    std::string source(script.source);
    for (auto at = source.find(platform::kBridgeTokenPlaceholder); at != std::string::npos;
         at = source.find(platform::kBridgeTokenPlaceholder, at)) {
      source.replace(at, platform::kBridgeTokenPlaceholder.size(), spec.bridge_token);
    }
    spec.page_scripts.push_back(std::move(source));
  }
  std::string folder_error;
  if (auto folder = local_data_folder(folder_error)) spec.website_data_folder = *folder / platform::kWebsiteDataFolder;
  spec.on_page_call = [this](PageCall call) { dispatch(std::move(call)); };
  spec.automation = automation_;
  spec.on_first_load = on_first_load_;

  std::string error;
  main_window_ = platform_->create_window(spec, error);
  if (!main_window_) {
    std::cerr << "Failed to setup app: " << error << std::endl;
    std::exit(1);
  }
  // The set-up hook runs before the event loop serves any page command, so the page's first
  // vault command finds the vault service registered.
  if (setup_) {
    if (auto failure = setup_(*this)) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << *failure
                << std::endl;
      std::exit(1);
    }
  }
}

}  // namespace moxary::shell
