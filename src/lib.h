#pragma once
// The life of the process: start-up, the setup hook, the run-event handler.
#include <functional>
#include <memory>

#include "app_config.h"
#include "app_handle.h"
#include "shell/platform_shell.h"

namespace corvyn_key_manager_lib {

enum class RunEvent { Ready, ExitRequested, WindowEvent, Exit };

// What start-up needs of a shell implementation (the desktop window or the browser-test bridge).
class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // Initialises the shell's own core from the configuration; gives the shell the program will talk to.
  virtual corvyn::Result<std::shared_ptr<shell::PlatformShell>> build(const AppContext& context) = 0;
  // Runs the event loop on the calling thread: when ready, creates the window and calls `setup` once, then
  // delivers every run event (the last being RunEvent::Exit) to `on_event`. Gives the loop's exit code.
  virtual int run(const std::function<void(const AppHandle&)>& setup,
                  const std::function<void(const AppHandle&, RunEvent)>& on_event) = 0;
};

// Starts the application on `shell_app` and runs it to its end; gives the process's exit code.
int run_application(ShellApp& shell_app);

// Builds the configuration on a thread of its own with an 8 MiB stack; ends the process with exit code
// 101 when that fails.
AppContext build_context_on_config_thread(AppContext (*build)());

// The setup hook: panic hook, start-up line, device monitor.
void setup_app(const AppHandle& app);

// The run-event handler: the exit line on the final exit, nothing on any other event.
void on_run_event(const AppHandle& app, RunEvent event);

}  // namespace corvyn_key_manager_lib
