#pragma once
// The work of uninstall_app: which data directories go, what happens to the application's own file or
// bundle, and the script that finishes after the process has ended.
#include <string>

#include "corvyn/json.h"
#include "shell/shell.h"
#include "uninstall/uninstall_paths.h"

namespace corvyn_key_manager_lib::uninstall {

// Linux: the item goes to the Trash in the command; a script only removes the data after the exit.
// macOS: one script moves the bundle to the Trash and then removes the data.
enum class Road { Linux, MacOs };
#ifdef __APPLE__
inline constexpr Road kThisPlatform = Road::MacOs;
#else
inline constexpr Road kThisPlatform = Road::Linux;
#endif

struct UninstallResult {
  bool success = true;
  std::string message;
  bool app_removed = false;
  bool data_cleared = false;  // false too when a data directory is a link whose target stays
};

corvyn::Json to_json(const UninstallResult& result);

UninstallResult uninstall_app(shell::Shell& shell, bool keep_data, Road road, const Environment& env);

}  // namespace corvyn_key_manager_lib::uninstall
