// The desktop application's entry point.
#include <cstdio>
#include <cstdlib>

#include "lib.h"
#include "shell/app_dirs.h"
#include "shell/desktop/desktop_shell.h"

int main() {
  corvyn_key_manager_lib::shell::desktop::DesktopShellApp shell_app(corvyn_key_manager_lib::shell::resolve_app_dirs());
  const int code = corvyn_key_manager_lib::run_application(shell_app);
  // The process ends with the loop: the monitor and any command still running end with it, so nothing may
  // be torn down under them (no static destructors).
  std::fflush(nullptr);
  std::_Exit(code);
}
