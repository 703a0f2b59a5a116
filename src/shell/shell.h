#pragma once
// What the application needs of the desktop web-view shell. Two implementations: the GTK/WebKitGTK desktop
// window and the loopback bridge of the browser-test build.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
};

}  // namespace corvyn_key_manager_lib::shell
