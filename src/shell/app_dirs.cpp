/*
 * Works out the data and log directories for the current user from the platform and the
 * environment, without creating them.
 */
#include "shell/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvyn_key_manager_lib::shell {
namespace {

std::filesystem::path home_dir() {
  // An empty HOME counts as unset; the user's password database entry comes next, then the
  // temporary directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

}  // namespace

AppDirs resolve_app_dirs() {
  const std::string id(kAppIdentifier);
#ifdef __APPLE__
  auto library = home_dir() / "Library";
  return {library / "Application Support" / id, library / "Logs" / id};
#else
  std::filesystem::path data_home;
  // Only an absolute path is accepted; a relative or empty value falls back to .local/share in the
  // home directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data_home = xdg;
  } else {
    data_home = home_dir() / ".local" / "share";
  }
  return app_dirs_under(data_home);
#endif
}

AppDirs app_dirs_under(const std::filesystem::path& root) {
  auto data = root / std::string(kAppIdentifier);
  return {data, data / "logs"};
}

}  // namespace corvyn_key_manager_lib::shell
