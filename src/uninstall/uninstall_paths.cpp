/*
 * Works out which data directories and which application file or bundle an uninstall may remove,
 * without removing anything. The environment is read into one Environment value, which the path
 * rules take as an argument instead of calling getenv themselves. Candidate directories are built
 * per platform and must then pass checked_data_dirs, which sorts them into kept and refused. The
 * application item comes from linux_app_item, which gives a reason when it refuses, or from
 * find_macos_bundle, which returns nothing when no bundle is found.
 */
#include "uninstall/uninstall_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "corvyn/utf8.h"

namespace corvyn_key_manager_lib::uninstall {
namespace {

namespace fs = std::filesystem;

// An unset variable gives nothing while a set but empty one gives an empty string, so callers test
// for both.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An XDG base directory: its variable when it holds an absolute path, else the default below HOME.
std::optional<fs::path> xdg_base(const std::optional<std::string>& value, const Environment& env, const char* fallback) {
  if (value && !value->empty() && value->front() == '/') return fs::path(*value);
  if (auto home = usable_home(env)) return *home / fallback;
  return std::nullopt;
}

// True when `inner` lies below `outer`, compared component by component.
bool is_inside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator adds an empty last component
    if (i == inner.end() || *i != *o) return false;
  }
  // Equal paths do not count as inside, which lets checked_data_dirs compare a directory with
  // itself without dropping it.
  return i != inner.end();
}

// The whole last component must match, so a longer name that merely starts with the identifier
// fails, as does a path ending in a separator, whose filename is empty.
bool named_after(const fs::path& dir, const std::string& id) {
  const auto name = dir.filename().string();
  return name == id || name == id + ".savedState";
}

}  // namespace

Environment read_environment() {
  return {env_value("HOME"), env_value("XDG_CONFIG_HOME"), env_value("XDG_CACHE_HOME"), env_value("APPIMAGE"),
          env_value("APPDIR")};
}

std::optional<fs::path> usable_home(const Environment& env) {
  if (!env.home || !corvyn::is_utf8(*env.home)) return std::nullopt;
  const fs::path home = fs::path(*env.home).lexically_normal();
  if (!home.is_absolute() || home == home.root_path()) return std::nullopt;
  // A HOME that leads to the root through a link is the root too.
  std::error_code ec;
  // The weak form resolves the part that exists and accepts a missing rest, so a home directory
  // not yet created still passes. The result is used for the root check only; the caller gets the
  // unresolved path.
  const fs::path real = fs::weakly_canonical(home, ec);
  if (ec || real == real.root_path()) return std::nullopt;
  return home;
}

// The shell's directory may equal or contain one of the XDG ones; duplicates and nesting are left
// for checked_data_dirs to settle.
std::vector<fs::path> linux_data_dir_candidates(const fs::path& shell_data_dir, const Environment& env,
                                                const std::string& id) {
  std::vector<fs::path> dirs;
  if (!shell_data_dir.empty()) dirs.push_back(shell_data_dir);
  if (auto config = xdg_base(env.xdg_config_home, env, ".config")) dirs.push_back(*config / id);
  if (auto cache = xdg_base(env.xdg_cache_home, env, ".cache")) dirs.push_back(*cache / id);
  return dirs;
}

std::vector<fs::path> macos_data_dir_candidates(const Environment& env, const std::string& id) {
  auto home = usable_home(env);
  if (!home) return {};
  const fs::path library = *home / "Library";
  return {library / "Application Support" / id, library / "Caches" / id, library / "Logs" / id,
          library / "WebKit" / id, library / "HTTPStorages" / id, library / "Saved Application State" / (id + ".savedState")};
}

DataDirs checked_data_dirs(const std::vector<fs::path>& candidates, const std::string& id) {
  DataDirs out;
  std::vector<fs::path> accepted;
  for (const auto& dir : candidates) {
    // Normalising first makes different spellings comparable: "/d/./id" and "/d/id" become one
    // entry below.
    const fs::path normal = dir.lexically_normal();
    if (normal.is_absolute() && named_after(normal, id)) {
      accepted.push_back(normal);
    } else {
      // The refused path keeps the spelling it came with, so a log line shows what was actually
      // configured.
      out.refused.push_back(dir);
    }
  }
  // std::unique drops only neighbouring duplicates, hence the sort. Equal entries would otherwise
  // both be kept, as neither lies inside the other.
  std::sort(accepted.begin(), accepted.end());
  accepted.erase(std::unique(accepted.begin(), accepted.end()), accepted.end());
  for (const auto& dir : accepted) {
    // Removing an outer directory takes its contents along, so of "/d/id" and "/d/id/logs/id" only
    // the first is kept.
    const bool nested = std::any_of(accepted.begin(), accepted.end(),
                                    [&](const fs::path& other) { return is_inside(dir, other); });
    if (!nested) out.kept.push_back(dir);
  }
  return out;
}

FileKind probe_file(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link to a regular file comes out as
  // Other.
  const auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return FileKind::Missing;
  if (status.type() == fs::file_type::regular) return FileKind::Regular;
  if (status.type() == fs::file_type::directory) return FileKind::Directory;
  return FileKind::Other;
}

bool is_type2_appimage(const fs::path& path) {
  // The ELF header's padding holds "AI" and the image type from byte 8 on.
  constexpr std::array<unsigned char, 3> kMagic{'A', 'I', 0x02};
  constexpr std::size_t kMagicOffset = 8;
  // O_NOFOLLOW makes the open fail when the last component is a link, and O_NONBLOCK keeps a FIFO
  // at this path from blocking the call before its type is known.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  std::array<unsigned char, kMagicOffset + kMagic.size()> head{};
  // Type and mode are read from the open descriptor, so they belong to the same file as the bytes.
  // At least one execute bit must be set, and a file shorter than 11 bytes (8 + 3) fails the read
  // length test.
  const bool found = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0 &&
                     ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                     std::equal(kMagic.begin(), kMagic.end(), head.begin() + kMagicOffset);
  ::close(fd);
  return found;
}

// A mounted file system has a device number different from its parent's. The root is its own
// parent and so gives false, as does a failing stat.
bool is_mount_point(const fs::path& dir) {
  struct stat own {};
  struct stat parent {};
  return ::stat(dir.c_str(), &own) == 0 && ::stat((dir / "..").c_str(), &parent) == 0 && own.st_dev != parent.st_dev;
}

// Child processes inherit APPIMAGE and APPDIR, so the variables alone prove nothing: the
// executable must also resolve to a place inside APPDIR, and APPDIR must be a mount. Any doubt
// gives nothing, and linux_app_item then falls back to the executable.
std::optional<fs::path> running_appimage(const Environment& env, const fs::path& executable,
                                         const MountProbe& is_mount) {
  if (!env.appimage || env.appimage->empty() || !env.appdir || env.appdir->empty()) return std::nullopt;
  const fs::path appimage(*env.appimage);
  if (!appimage.is_absolute() || executable.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path real_executable = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  const fs::path real_appdir = fs::canonical(*env.appdir, ec);
  if (ec || !is_inside(real_executable, real_appdir)) return std::nullopt;
  // Every program lies inside "/", and a home directory may be a mount of its own: only the image's own
  // mount tells that this process runs from an AppImage.
  if (real_appdir == real_appdir.root_path() || !is_mount(real_appdir)) return std::nullopt;
  // A home directory on its own mount would pass the mount test, so it is ruled out by name. If it
  // cannot be resolved, the comparison is skipped.
  if (env.home) {
    const fs::path real_home = fs::canonical(*env.home, ec);
    if (!ec && real_home == real_appdir) return std::nullopt;
  }
  if (!is_type2_appimage(appimage)) return std::nullopt;
  return appimage;
}

corvyn::Result<fs::path> linux_app_item(const Environment& env, const fs::path& executable,
                                        const std::optional<fs::path>& home, const MountProbe& is_mount) {
  const fs::path item = running_appimage(env, executable, is_mount).value_or(executable);
  auto refuse = [&](std::string_view reason) {
    return corvyn::make_error(fmt::format("{}: {}", item.string(), reason));
  };
  if (!item.is_absolute()) return refuse("not an absolute path");
  if (probe_file(item) != FileKind::Regular) return refuse("not a regular file");
  if (!home) return refuse("no usable home directory");
  std::error_code ec;
  // probe_file has already refused an item that is itself a link; resolving both paths also
  // catches links among the parent directories, so an item that only appears to be below the home
  // directory is refused.
  const fs::path real_item = fs::canonical(item, ec);
  if (ec) return refuse(ec.message());
  const fs::path real_home = fs::canonical(*home, ec);
  if (ec) return refuse("home directory: " + ec.message());
  if (!is_inside(real_item, real_home)) return refuse("not inside the home directory");
  // The path is returned as found, not resolved; the resolved forms serve the comparison only.
  return item;
}

std::optional<fs::path> find_macos_bundle(const std::optional<fs::path>& executable, const std::optional<fs::path>& home,
                                          const std::string& bundle_name, const FileProbe& probe) {
  if (executable && executable->is_absolute()) {
    // Only the bundle's own layout counts: an executable elsewhere below some "*.app" directory is not
    // that directory's program, and removing the directory would take what else it holds.
    const fs::path macos_dir = executable->parent_path();
    // Three steps up from "/Applications/X.app/Contents/MacOS/x" lead to "/Applications/X.app".
    // The bundle's own name is not compared with bundle_name, so a renamed copy is still found.
    const fs::path contents = macos_dir.parent_path();
    const fs::path bundle = contents.parent_path();
    const std::string name = bundle.filename().string();
    const auto dot = name.rfind('.');
    if (macos_dir.filename() == "MacOS" && contents.filename() == "Contents" && dot != std::string::npos && dot > 0 &&
        name.substr(dot + 1) == "app" && probe(bundle) == FileKind::Directory) {
      return bundle;
    }
  }
  // Without a bundle around the executable, the system-wide copy is preferred to the one in the
  // user's home.
  const fs::path system_copy = fs::path("/Applications") / bundle_name;
  if (probe(system_copy) == FileKind::Directory) return system_copy;
  if (home) {
    const fs::path user_copy = *home / "Applications" / bundle_name;
    if (probe(user_copy) == FileKind::Directory) return user_copy;
  }
  return std::nullopt;
}

}  // namespace corvyn_key_manager_lib::uninstall
