/*
 * Carries the process from start-up to the event loop. The configuration is built first on a
 * helper thread, the shell is built from it, and the file log is installed in the directory the
 * shell names; then the loop runs with the setup hook and the event handler. Each step needs the
 * one before it, and a failure in any of them ends the process with a message on stderr.
 */
#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app_log.h"
#include "corvyn/log.h"
#include "device/monitor.h"

namespace corvyn_key_manager_lib {
namespace {

constexpr const char* kTarget = "corvyn_key_manager_lib";
constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;

#ifdef __APPLE__
constexpr const char* kOsName = "macos";
#else
constexpr const char* kOsName = "linux";
#endif

struct ConfigJob {
  AppContext (*build)();
  std::optional<AppContext> context;
  std::string failure;
};

// Exceptions must not leave a thread's start function, since that would terminate the process
// without the message. They are turned into text, and the empty context tells the caller that
// building failed.
void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->context = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

// A failed start-up ends the process as a panic on the main thread would.
[[noreturn]] void startup_panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit does not promise to flush streams and runs no destructors, so the message is flushed
  // first.
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

AppContext build_context_on_config_thread(AppContext (*build)()) {
  ConfigJob job{build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    // pthread_create returns its error code instead of setting errno.
    startup_panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  // The job lives on this stack frame, so the join must come before any return. It also makes the
  // thread's writes visible here without a lock.
  pthread_join(thread, nullptr);
  if (!job.context) {
    startup_panic("the generated configuration panicked during its creation: " + job.failure);
  }
  return std::move(*job.context);
}

void setup_app(const AppHandle& app) {
  app_log::install_panic_hook();
  corvyn::log::info(kTarget, "Corvyn Keystead Manager 1.0.0 started (os: {}, device mode: Local)", kOsName);
  device::spawn_device_monitor(AppHandle(app));
}

void on_run_event(const AppHandle&, RunEvent event) {
  if (event == RunEvent::Exit) corvyn::log::info(kTarget, "Corvyn Keystead Manager exiting");
}

int run_application(ShellApp& shell_app) {
  // The plug-ins, in the order they are initialised once the shell's core is up: the log (app.log in the
  // application log directory), then the dialog and the link opener, which the shell itself provides.
  const AppContext context = build_context_on_config_thread(&build_context);
  auto built = shell_app.build(context);
  if (!built) startup_panic("building the application failed: " + built.error());
  std::shared_ptr<shell::PlatformShell> platform = *built;
  corvyn::log::FileLogConfig log_config;
  log_config.directory = platform->app_log_dir();
  // Installed before the loop starts, so the start-up line written by setup_app goes to the file.
  if (auto logged = corvyn::log::install_file_log(log_config); !logged) {
    startup_panic("building the application failed: the log plug-in: " + logged.error());
  }
  return shell_app.run(setup_app, on_run_event);
}

}  // namespace corvyn_key_manager_lib
