#include "shell/startup.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "commands/native_commands.h"
#include "commands/services.h"

namespace moxary::shell {

namespace {

struct ContextJob {
  const RunOptions* options;
  std::optional<context::ApplicationContext> context;
  std::string failure;
};

void* context_thread_body(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context = job->options->make_context(job->options->assets());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

context::ApplicationContext build_context_on_startup_thread(const RunOptions& options) {
  ContextJob job{&options, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << std::endl;
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "creating the application context failed: " << job.failure << std::endl;
    std::exit(101);
  }
  return std::move(*job.context);
}

std::optional<std::string> setup_vault_plugin(Application& app) {
  std::string error;
  const auto folder = app.local_data_folder(error);
  if (!folder) return error;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(*folder, ec)) {
    return std::string(std::strerror(ENOTDIR));
  }
  app.manage_service("vault", commands::make_vault_service(*folder / "stronghold-salt", app.workers()));
  return std::nullopt;
}

int run(RunOptions options, int& argc, char**& argv) {
  ApplicationBuilder builder;
  // The shell's default services, then the save dialog, then file writing.
  builder.add_service("app", commands::make_app_info_service());
  builder.add_service("path", commands::make_path_service());
  builder.add_service("window", commands::make_window_service());
  auto grants = std::make_shared<commands::SavedFileGrants>();
  builder.add_service("dialog", commands::make_dialog_service(grants));
  builder.add_service("fs", commands::make_fs_service(grants));
  builder.setup(setup_vault_plugin);
  builder.invoke_handler(commands::handle_native_command);

  const auto started = std::chrono::steady_clock::now();
  auto context = build_context_on_startup_thread(options);
  Application* app = nullptr;
  std::function<void()> on_first_load;
  if (options.measure_startup) {
    on_first_load = [&app, started] {
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
      std::cout << "first page load after " << elapsed.count() << " ms" << std::endl;
      if (auto* window = app->window("main")) window->close();
    };
  }
  Application application(std::move(builder), std::move(context), options.make_platform(),
                          options.automation, std::move(on_first_load));
  app = &application;
  const int status = application.run(argc, argv);
  // Every save is on disk by now. What is left of ending (the web view's processes, the
  // libraries' own teardown) gets a bounded time.
  std::thread([status] {
    std::this_thread::sleep_for(kExitGrace);
    std::_Exit(status);
  }).detach();
  return status;
}

}  // namespace moxary::shell
