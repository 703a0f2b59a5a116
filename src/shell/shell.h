#pragma once
// What the application needs of the desktop web-view shell. Two implementations: the GTK/WebKitGTK desktop
// window and the loopback bridge of the browser-test build.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::shell {

using corvyn::Json;

// One call of a backend command from the page. Answered exactly once, by resolve or reject, which may be
// called from any thread (commands answer from the task runtime's workers).
struct CommandCall {
  std::string name;
  Json args;                    // the argument object as sent (camelCase members)
  bool args_are_bytes = false;  // the page sent a raw byte payload instead of a JSON object
  std::function<void(Json)> resolve;
  std::function<void(Json)> reject;  // in this program always a text
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Delivers an event to every listener of every page.
  virtual corvyn::Result<void> emit(const std::string& event, const Json& payload) = 0;
  // Asks the event loop to end with `code`; returns at once.
  virtual void request_exit(int code) = 0;
  // The per-user application data directory and log directory (not created here).
  virtual std::filesystem::path app_data_dir() const = 0;
  virtual std::filesystem::path app_log_dir() const = 0;

  // Uninstalling. The directories that erasing the local data removes (the command still checks each); the
  // application's own file or bundle, nothing when there is none, or an error naming it and why it stays;
  // moving an item to the Trash; starting the script that finishes the work once the process has ended.
  virtual std::vector<std::filesystem::path> uninstall_data_dirs() const = 0;
  virtual corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const = 0;
  virtual corvyn::Result<void> move_to_trash(const std::filesystem::path& item) = 0;
  virtual corvyn::Result<void> start_script(const std::string& script) = 0;
};

}  // namespace corvyn_key_manager_lib::shell
