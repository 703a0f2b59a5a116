/*
 * Feeds the process's environment and executable path into the path rules of uninstall_paths, with
 * the macOS or Linux branch chosen at compile time. Nothing is removed here; the caller gets
 * candidate directories, an item or an error.
 */
#include "uninstall/platform_items.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <climits>
#endif

#include "shell/app_dirs.h"
#include "uninstall/uninstall_paths.h"

namespace corvyn_key_manager_lib::uninstall {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> running_executable() {
#ifdef __APPLE__
  char buffer[PATH_MAX];
  std::uint32_t size = sizeof buffer;
  // Nonzero means the path does not fit the buffer; the executable then counts as unknown and
  // find_macos_bundle goes on to the usual install places.
  if (_NSGetExecutablePath(buffer, &size) != 0) return std::nullopt;
  std::error_code ec;
  auto real = fs::canonical(buffer, ec);
  if (ec) return std::nullopt;
  return real;
#else
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
#endif
}

}  // namespace

std::vector<fs::path> platform_data_dir_candidates(const fs::path& shell_data_dir) {
  const std::string id(shell::kAppIdentifier);
#ifdef __APPLE__
  (void)shell_data_dir;  // the shell's own directories are among the six
  return macos_data_dir_candidates(read_environment(), id);
#else
  return linux_data_dir_candidates(shell_data_dir, read_environment(), id);
#endif
}

corvyn::Result<std::optional<fs::path>> platform_app_item(const std::string& product_name) {
  const Environment env = read_environment();
#ifdef __APPLE__
  return find_macos_bundle(running_executable(), usable_home(env), product_name + ".app");
#else
  (void)product_name;
  auto executable = running_executable();
  // An unknown executable is passed as an empty path, which linux_app_item refuses as not
  // absolute.
  auto item = linux_app_item(env, executable.value_or(fs::path()), usable_home(env));
  if (!item) return corvyn::make_error(item.error());
  return std::optional<fs::path>(*item);
#endif
}

}  // namespace corvyn_key_manager_lib::uninstall
