#include "uninstall/uninstall.h"

#include <unistd.h>

#include "corvyn/log.h"
#include "shell/app_dirs.h"
#include "uninstall/uninstall_scripts.h"
#include "corvyn/utf8.h"

namespace corvyn_key_manager_lib::uninstall {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "corvyn_key_manager_lib::commands";

std::vector<fs::path> data_dirs_to_remove(const shell::Shell& shell) {
  const auto dirs = checked_data_dirs(shell.uninstall_data_dirs(), std::string(shell::kAppIdentifier));
  for (const auto& refused : dirs.refused) {
    corvyn::log::warn(kTarget, "Data directory left in place: {} (not an absolute path named after the application)",
                      refused.string());
  }
  return dirs.kept;
}

// Linux: the application's file to the Trash now; the script only when there is data to remove.
struct Started {
  bool app_removed = false;
  bool script_started = false;
};

Started linux_road(shell::Shell& shell, const std::vector<fs::path>& dirs) {
  Started started;
  auto item = shell.uninstall_item();
  if (!item) {
    corvyn::log::warn(kTarget, "Application left in place: {}", item.error());
  } else if (*item) {
    if (auto moved = shell.move_to_trash(**item)) {
      started.app_removed = true;
    } else {
      corvyn::log::warn(kTarget, "Application left in place: {}: {}", (*item)->string(), moved.error());
    }
  }
  if (!dirs.empty()) {
    auto script = shell.start_script(data_removal_script(dirs, static_cast<long>(getpid())));
    if (script) {
      started.script_started = true;
    } else {
      corvyn::log::warn(kTarget, "Data removal script not started: {}", script.error());
    }
  }
  return started;
}

// macOS: one script for the bundle and the data, when there is a bundle whose path is well-formed text.
Started macos_road(shell::Shell& shell, const std::vector<fs::path>& dirs, const Environment& env) {
  auto bundle = shell.uninstall_item();
  if (!bundle || !*bundle || !corvyn::is_utf8((*bundle)->string())) return {};
  std::optional<fs::path> trash;
  if (auto home = usable_home(env)) trash = *home / ".Trash";
  const bool started =
      shell.start_script(macos_uninstall_script(**bundle, trash, dirs, static_cast<long>(getpid()))).ok();
  return {started, started};
}

// The targets of the data directories that are symbolic links. Removing such a directory removes the link
// alone (rm -rf and the removal below both leave its target), so the data in the target stays; each is
// named in a Warn line.
std::vector<fs::path> linked_data_targets(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> targets;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(dir, ec))) continue;
    fs::path target = fs::read_symlink(dir, ec);
    if (!ec && target.is_relative()) target = (dir.parent_path() / target).lexically_normal();
    corvyn::log::warn(kTarget, "Data directory {} is a link: only the link is removed, the data in {} stays",
                      dir.string(), target.string());
    targets.push_back(std::move(target));
  }
  return targets;
}

std::string reply_message(bool keep_data, const std::vector<fs::path>& kept_targets) {
  if (keep_data) return "ローカルデータを残しました。";
  if (kept_targets.empty()) return "すべてのローカルデータが消去されました。";
  std::string targets;
  for (const auto& target : kept_targets) targets += (targets.empty() ? "" : ", ") + target.string();
  return "データフォルダへのリンクだけを削除しました。リンク先のデータは残っています: " + targets;
}

// Without a script the data goes now. Logging ends first, as its own files are among those removed.
void remove_now(const std::vector<fs::path>& dirs) {
  corvyn::log::disable_all();
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) fs::remove_all(dir, ec);
  }
}

}  // namespace

corvyn::Json to_json(const UninstallResult& result) {
  corvyn::Json json = corvyn::Json::object();
  json["success"] = result.success;
  json["message"] = result.message;
  json["appRemoved"] = result.app_removed;
  json["dataCleared"] = result.data_cleared;
  return json;
}

UninstallResult uninstall_app(shell::Shell& shell, bool keep_data, Road road, const Environment& env) {
  corvyn::log::info(kTarget, "Uninstall requested (keep data: {})", keep_data);
  const std::vector<fs::path> dirs = keep_data ? std::vector<fs::path>{} : data_dirs_to_remove(shell);
  const std::vector<fs::path> kept_targets = linked_data_targets(dirs);
  const Started started = road == Road::Linux ? linux_road(shell, dirs) : macos_road(shell, dirs, env);
  const bool app_started = road == Road::Linux ? started.app_removed : started.script_started;
  corvyn::log::info(kTarget, "Uninstall scheduled (app removal started: {}, data removed after exit: {})",
                    app_started, started.script_started);
  if (!keep_data && !started.script_started) remove_now(dirs);
  return {true, reply_message(keep_data, kept_targets), started.app_removed, !keep_data && kept_targets.empty()};
}

}  // namespace corvyn_key_manager_lib::uninstall
