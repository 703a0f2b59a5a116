#pragma once
// A window-less shell for driving the dispatcher, and a view of app.log for checking log lines.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "shell/shell.h"

namespace app_test {

using corvyn::Json;
using corvyn_key_manager_lib::AppHandle;

// The process's log, written to a temporary app.log for the whole test run.
std::filesystem::path log_file();

// The lines written to app.log from its construction on.
class LogCapture {
 public:
  LogCapture();
  std::vector<std::string> lines() const;
  // The messages (text after "[LEVEL][target] ") of lines with this level and target.
  std::vector<std::string> messages(std::string_view level, std::string_view target) const;
  // The whole text written since construction.
  std::string text() const;

 private:
  std::uintmax_t start_;
};

struct Emitted {
  std::string event;
  Json payload;
};

class TestShell : public corvyn_key_manager_lib::shell::Shell {
 public:
  TestShell();
  ~TestShell() override;

  corvyn::Result<void> emit(const std::string& event, const Json& payload) override;
  void request_exit(int code) override;
  std::filesystem::path app_data_dir() const override { return root_ / "data"; }
  std::filesystem::path app_log_dir() const override { return root_ / "logs"; }
  std::vector<std::filesystem::path> uninstall_data_dirs() const override;
  corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const override;
  corvyn::Result<void> move_to_trash(const std::filesystem::path& item) override;
  corvyn::Result<void> start_script(const std::string& script) override;

  // What the uninstall seams answer, and what was asked of them.
  struct Uninstall {
    std::vector<std::filesystem::path> data_dirs;
    corvyn::Result<std::optional<std::filesystem::path>> item = std::optional<std::filesystem::path>();
    std::optional<std::string> trash_error;   // set: moving to the Trash fails with it
    std::optional<std::string> script_error;  // set: the script does not start
    std::optional<std::string> panic;         // set: listing the directories throws it
    std::vector<std::filesystem::path> trashed;
    std::vector<std::string> scripts;
  };
  void set_uninstall(Uninstall seams);
  Uninstall uninstall() const;

  std::vector<Emitted> emitted() const;
  // Waits until at least `count` events were emitted.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::vector<int> exit_requests() const;
  void fail_emits(std::optional<std::string> error);

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> emitted_;
  std::vector<int> exits_;
  std::optional<std::string> emit_error_;
  Uninstall uninstall_;
};

// How a call was answered.
struct Answer {
  bool resolved = false;
  Json value;  // the resolved value, or the rejection text
  int answers = 0;
  std::string error() const { return resolved ? std::string() : value.get<std::string>(); }
};

struct Invocation {
  bool handled = false;
  std::optional<Answer> answer;  // none when not answered in time
};

// Starts a call with `start` (which owns it from then on) and waits for its answer.
std::optional<Answer> run_call(const std::string& name, Json args,
                               const std::function<void(corvyn_key_manager_lib::shell::CommandCall)>& start);

// Installs the program's panic hook once for the test process, as the setup hook does.
void install_panic_hook_once();

// Hands one call to the dispatcher and waits for its answer (and a moment more to catch a second one).
Invocation invoke(const AppHandle& app, const std::string& name, Json args = Json::object(), bool bytes = false);

// A fresh application handle on a TestShell.
AppHandle make_app(std::shared_ptr<TestShell> shell);

}  // namespace app_test
