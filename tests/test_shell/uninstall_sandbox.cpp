/*
 * Confines the uninstall steps to the directory given at start-up. name_item checks a path and
 * remembers it, item() hands it out, and move_to_trash and start_script act on what their caller
 * passes. Without a root, the listing methods return nothing and the acting ones return an error.
 * The mutex guards item_, the only state that changes after construction.
 */
#include "uninstall_sandbox.h"

#include "shell/app_dirs.h"
#include "uninstall/detached_script.h"
#include "uninstall/uninstall_paths.h"

namespace corvyn_test_shell {
namespace {

namespace fs = std::filesystem;
namespace uninstall = app::uninstall;

// A regular file under `root` that is not this program itself.
corvyn::Result<fs::path> file_under(const fs::path& root, const fs::path& path) {
  auto item = uninstall::linux_app_item(uninstall::Environment{}, path, fs::absolute(root));
  if (!item) return item;
  std::error_code ec;
  // equivalent compares file identity rather than spelling, so a link to the running program is
  // caught too. The error_code overload reports a failed lookup without throwing.
  if (fs::equivalent(*item, "/proc/self/exe", ec)) return corvyn::make_error(path.string() + ": the test shell itself");
  return item;
}

}  // namespace

UninstallSandbox::UninstallSandbox(std::optional<fs::path> root) : root_(std::move(root)) {}

std::vector<fs::path> UninstallSandbox::data_dirs() const {
  if (!root_) return {};
  return {fs::absolute(app::shell::app_dirs_under(*root_).data)};
}

corvyn::Result<std::optional<fs::path>> UninstallSandbox::item() const {
  std::lock_guard lock(mutex_);
  if (!root_ || !item_) return std::optional<fs::path>();
  // Checked again on each call, because the file may have been removed or replaced since it was
  // named.
  auto checked = file_under(*root_, *item_);
  if (!checked) return corvyn::make_error(checked.error());
  return std::optional<fs::path>(*checked);
}

corvyn::Result<void> UninstallSandbox::move_to_trash(const fs::path& item) {
  if (!root_) return corvyn::make_error("the test shell has no Trash without --data-dir");
  if (auto checked = file_under(*root_, item); !checked) return corvyn::make_error(checked.error());
  const fs::path trash = fs::absolute(*root_) / "Trash" / "files";
  std::error_code ec;
  fs::create_directories(trash, ec);
  // rename runs only if the directories exist, so ec keeps the first failure. A file of the same
  // name already in the Trash is replaced, and a move across file systems fails.
  if (!ec) fs::rename(item, trash / item.filename(), ec);
  if (ec) return corvyn::make_error(ec.message());
  return {};
}

corvyn::Result<void> UninstallSandbox::start_script(const std::string& script) {
  if (!root_) return corvyn::make_error("the test shell starts no script without --data-dir");
  return uninstall::start_detached_script(script);
}

corvyn::Result<Json> UninstallSandbox::name_item(const Json& body) {
  if (!root_) return corvyn::make_error("uninstall-item needs --data-dir");
  if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
    return corvyn::make_error("expected {\"path\": TEXT}");
  }
  // The file checks run before the lock is taken, and a refused path leaves the earlier item in
  // place.
  auto item = file_under(*root_, body["path"].get<std::string>());
  if (!item) return corvyn::make_error(item.error());
  std::lock_guard lock(mutex_);
  item_ = *item;
  return Json{{"path", item->string()}};
}

std::map<std::string, TestControl> uninstall_controls(std::shared_ptr<UninstallSandbox> sandbox) {
  // The handler's copy of the shared pointer keeps the sandbox alive as long as the control
  // exists.
  return {{"uninstall-item", [sandbox](const Json& body) { return sandbox->name_item(body); }}};
}

}  // namespace corvyn_test_shell
