// The desktop application's entry point.
#include "lib.h"
#include "shell/app_dirs.h"
#include "shell/desktop/desktop_shell.h"

int main() {
  corvyn_key_manager_lib::shell::desktop::DesktopShellApp shell_app(corvyn_key_manager_lib::shell::resolve_app_dirs());
  return corvyn_key_manager_lib::run_application(shell_app);
}
