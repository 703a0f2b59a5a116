#pragma once
// What uninstalling removes: the application's data directories and its own file or bundle. Pure functions
// over the environment and a file-system probe, so every platform's road is tested on any platform.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::uninstall {

// The environment variables the paths are built on; absent when unset.
struct Environment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> appimage;
  std::optional<std::string> appdir;  // set by an AppImage's runtime to its mount point
};

Environment read_environment();

// HOME when paths may be built on it: valid UTF-8, absolute and not the root, also not through symbolic
// links (an empty HOME would make relative removal targets, the root would make the user's whole disk one).
std::optional<std::filesystem::path> usable_home(const Environment& env);

// Linux: the shell's data directory (it holds the logs and the web view's data), then
// $XDG_CONFIG_HOME/<id> and $XDG_CACHE_HOME/<id> (absolute values only, else ~/.config and ~/.cache).
std::vector<std::filesystem::path> linux_data_dir_candidates(const std::filesystem::path& shell_data_dir,
                                                             const Environment& env, const std::string& id);

// macOS: Application Support, Caches and Logs of <id>, then WebKit, HTTPStorages and Saved Application
// State below ~/Library. Nothing without a usable HOME.
std::vector<std::filesystem::path> macos_data_dir_candidates(const Environment& env, const std::string& id);

struct DataDirs {
  std::vector<std::filesystem::path> kept;     // sorted, without duplicates or directories inside another
  std::vector<std::filesystem::path> refused;  // not absolute, or not named after the application
};

// Only absolute directories named <id> (or <id>.savedState) are removed; the rest is refused. The kept ones
// are sorted component by component, duplicates removed, and directories inside another listed one dropped.
DataDirs checked_data_dirs(const std::vector<std::filesystem::path>& candidates, const std::string& id);

// The kind of a path, without following a final symbolic link.
enum class FileKind { Missing, Regular, Directory, Other };
using FileProbe = std::function<FileKind(const std::filesystem::path&)>;
FileKind probe_file(const std::filesystem::path& path);

// True when `path` is a regular, executable file (not a link) that carries the AppImage type-2 magic.
bool is_type2_appimage(const std::filesystem::path& path);

// True when `dir` is a mount point: its device differs from its parent directory's.
bool is_mount_point(const std::filesystem::path& dir);
using MountProbe = std::function<bool(const std::filesystem::path&)>;

// $APPIMAGE when this process really runs from that AppImage: $APPDIR is the mount the image's runtime made
// (a mount point, neither the root nor HOME), the running executable lies inside it and $APPIMAGE names a
// type-2 AppImage. Both variables are inherited by every child process, so a program started from another
// AppImage, or with a hand-set APPIMAGE, gets none.
std::optional<std::filesystem::path> running_appimage(const Environment& env, const std::filesystem::path& executable,
                                                      const MountProbe& is_mount = is_mount_point);

// The Linux application item: the running AppImage (inside an AppImage the executable lies in a read-only
// mount), else the running executable. Accepted only when it is a regular file inside `home` (both compared
// with symbolic links resolved); the error names the path and the reason it stays.
corvyn::Result<std::filesystem::path> linux_app_item(const Environment& env, const std::filesystem::path& executable,
                                                     const std::optional<std::filesystem::path>& home,
                                                     const MountProbe& is_mount = is_mount_point);

// The macOS bundle: the directory <bundle>.app when the executable is <bundle>.app/Contents/MacOS/<name>,
// else /Applications/<bundle name>, else ~/Applications/<bundle name>, whichever is a directory.
std::optional<std::filesystem::path> find_macos_bundle(const std::optional<std::filesystem::path>& executable,
                                                       const std::optional<std::filesystem::path>& home,
                                                       const std::string& bundle_name,
                                                       const FileProbe& probe = probe_file);

}  // namespace corvyn_key_manager_lib::uninstall
