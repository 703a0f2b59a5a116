#pragma once
// The per-user directories of the application: data (keys.json, mds.jwt, ...) and log (app.log).
#include <filesystem>
#include <string_view>

namespace corvyn_key_manager_lib::shell {

inline constexpr std::string_view kAppIdentifier = "com.corvyn.keystead-manager";

struct AppDirs {
  std::filesystem::path data;
  std::filesystem::path log;
};

// macOS: ~/Library/Application Support/<id> and ~/Library/Logs/<id>.
// Elsewhere: $XDG_DATA_HOME/<id> (default ~/.local/share/<id>) and its logs directory.
AppDirs resolve_app_dirs();

// The directories below an explicit root (the browser-test build's --data-dir).
AppDirs app_dirs_under(const std::filesystem::path& root);

}  // namespace corvyn_key_manager_lib::shell
