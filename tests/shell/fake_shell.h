/*
 * Serves as the platform shell in tests by appending each request to a public vector that the test
 * reads afterwards. Nothing is shown, opened or scheduled: dialog callbacks run inside the call,
 * before it returns, so a test needs no loop to get an answer. The reply to a save dialog comes
 * from save_answer and must be set beforehand. The mutex guards the event and exit lists, which
 * emit and request_exit may fill from different threads.
 */
#pragma once
// A shell for tests: records what the program asked of it and answers dialogs as told.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform_shell.h"

namespace shell_test {

using corvyn::Json;
namespace app = corvyn_key_manager_lib;

class FakeShell : public app::shell::PlatformShell {
 public:
  explicit FakeShell(std::filesystem::path root = {}) : root_(std::move(root)) {}

  corvyn::Result<void> emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
    return {};
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex);
    exit_requests.push_back(code);
  }
  // With the default empty root this is the relative path "data", resolved against the working
  // directory.
  std::filesystem::path app_data_dir() const override { return root_ / "data"; }
  std::filesystem::path app_log_dir() const override { return root_ / "logs"; }
  std::vector<std::filesystem::path> uninstall_data_dirs() const override { return {}; }
  corvyn::Result<std::optional<std::filesystem::path>> uninstall_item() const override {
    // A success holding no path, which callers can tell apart from a failed lookup.
    return std::optional<std::filesystem::path>();
  }
  corvyn::Result<void> move_to_trash(const std::filesystem::path&) override {
    return corvyn::make_error("the fake shell has no Trash");
  }
  corvyn::Result<void> start_script(const std::string&) override {
    return corvyn::make_error("the fake shell starts no script");
  }

  void save_dialog(const app::shell::SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override {
    save_options.push_back(options);
    // While save_answer is unset, the caller receives nullopt.
    done(save_answer);
  }
  void message_dialog(const std::string& title, const std::string& message, std::function<void()> done) override {
    messages.push_back(title + ": " + message);
    done();
  }
  corvyn::Result<void> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  corvyn::Result<void> reveal_item(const std::filesystem::path& path) override {
    // An empty path fails and leaves revealed unchanged.
    if (path.empty()) return corvyn::make_error("nothing to reveal");
    revealed.push_back(path.string());
    return {};
  }

  // Public so that a test can hold it while reading events or exit_requests during a run with
  // other threads.
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<int> exit_requests;
  std::vector<app::shell::SaveDialogOptions> save_options;
  std::optional<std::string> save_answer;
  std::vector<std::string> messages, opened, revealed;

 private:
  std::filesystem::path root_;
};

}  // namespace shell_test
