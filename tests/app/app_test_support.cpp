/*
 * Runs commands without a window and records what they do. invoke and run_call build a call whose
 * two callbacks write into a shared CallState, start it and block until an answer arrives.
 * TestShell stands in for the platform: it records requests and returns configured failures, with
 * its mutex guarding the recorded state because commands may answer from other threads. Log checks
 * read the single app.log from a remembered offset, so the log environment has to be set up before
 * the tests run.
 */
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app_log.h"
#include "commands/dispatcher.h"
#include "corvyn/log.h"

namespace app_test {
namespace {

// A random number in the name keeps parallel test runs apart.
std::filesystem::path unique_temp_dir(std::string_view prefix) {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

// One log directory for the whole run: the logger is process-wide.
class LogEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    corvyn::log::FileLogConfig config;
    config.directory = directory();
    auto result = corvyn::log::install_file_log(config);
    ASSERT_TRUE(result.ok()) << result.error();
  }
  static const std::filesystem::path& directory() {
    // A function-local static: the directory is made on first use and stays the same for every
    // later caller.
    static const auto dir = unique_temp_dir("corvyn-app-tests-log-");
    return dir;
  }
};

// The variable exists only for its initializer, which registers the environment before main runs.
// The test framework takes ownership of the object.
[[maybe_unused]] testing::Environment* const kLogEnvironment = testing::AddGlobalTestEnvironment(new LogEnvironment);

// A log file that does not exist yet counts as empty, so a capture can start before the first line
// is written.
std::uintmax_t log_size() {
  std::error_code ec;
  auto size = std::filesystem::file_size(log_file(), ec);
  return ec ? 0 : size;
}

}  // namespace

std::filesystem::path log_file() { return LogEnvironment::directory() / "app.log"; }

LogCapture::LogCapture() : start_(log_size()) {}

std::string LogCapture::text() const {
  std::ifstream in(log_file(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // With nothing new the offset equals the size and the result is empty.
  return start_ < text.size() ? text.substr(start_) : std::string();
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::stringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view level, std::string_view target) const {
  // The closing bracket and space are part of the marker, so a target that merely begins with the
  // wanted one does not match. Whatever precedes the marker in the line is dropped.
  const std::string marker = "[" + std::string(level) + "][" + std::string(target) + "] ";
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    if (auto pos = line.find(marker); pos != std::string::npos) out.push_back(line.substr(pos + marker.size()));
  }
  return out;
}

TestShell::TestShell() : root_(unique_temp_dir("corvyn-app-tests-")) {}

TestShell::~TestShell() {
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

corvyn::Result<void> TestShell::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  // A configured failure returns before anything is recorded, so emitted() lists only successful
  // events.
  if (emit_error_) return corvyn::make_error(*emit_error_);
  emitted_.push_back({event, payload});
  changed_.notify_all();
  return {};
}

void TestShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

std::vector<Emitted> TestShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

bool TestShell::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is tested under the lock before waiting, so events that came earlier are not missed.
  // A timeout gives false.
  return changed_.wait_for(lock, timeout, [&] { return emitted_.size() >= count; });
}

std::vector<int> TestShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

void TestShell::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

std::vector<std::filesystem::path> TestShell::uninstall_data_dirs() const {
  std::lock_guard lock(mutex_);
  // Thrown while the lock is held; unwinding releases it.
  if (uninstall_.panic) throw std::runtime_error(*uninstall_.panic);
  return uninstall_.data_dirs;
}

corvyn::Result<std::optional<std::filesystem::path>> TestShell::uninstall_item() const {
  std::lock_guard lock(mutex_);
  return uninstall_.item;
}

corvyn::Result<void> TestShell::move_to_trash(const std::filesystem::path& item) {
  std::lock_guard lock(mutex_);
  // A failing move leaves no entry in trashed, just as a failing start leaves none in scripts.
  if (uninstall_.trash_error) return corvyn::make_error(*uninstall_.trash_error);
  uninstall_.trashed.push_back(item);
  return {};
}

corvyn::Result<void> TestShell::start_script(const std::string& script) {
  std::lock_guard lock(mutex_);
  if (uninstall_.script_error) return corvyn::make_error(*uninstall_.script_error);
  uninstall_.scripts.push_back(script);
  return {};
}

void TestShell::set_uninstall(Uninstall seams) {
  std::lock_guard lock(mutex_);
  // Replaces the whole state, including the recorded trashed items and scripts.
  uninstall_ = std::move(seams);
}

TestShell::Uninstall TestShell::uninstall() const {
  std::lock_guard lock(mutex_);
  return uninstall_;
}

namespace {

// Owned jointly by the waiting test and both callbacks, so an answer that comes after the timeout
// still finds it alive.
struct CallState {
  std::mutex mutex;
  std::condition_variable answered;
  Answer answer;
};

corvyn_key_manager_lib::shell::CommandCall make_call(const std::string& name, Json args, bool bytes,
                                                     const std::shared_ptr<CallState>& state) {
  auto record = [state](bool resolved) {
    return [state, resolved](Json value) {
      std::lock_guard lock(state->mutex);
      // Only the first answer is stored; later ones just raise the count, so a test can detect
      // them without losing the first.
      if (state->answer.answers++ == 0) {
        state->answer.resolved = resolved;
        state->answer.value = std::move(value);
      }
      state->answered.notify_all();
    };
  };
  return {name, std::move(args), bytes, record(true), record(false)};
}

std::optional<Answer> wait_for_answer(const std::shared_ptr<CallState>& state) {
  std::unique_lock lock(state->mutex);
  if (!state->answered.wait_for(lock, std::chrono::seconds(20), [&] { return state->answer.answers > 0; }))
    return std::nullopt;
  // A second answer would be a fault; give it a moment to show.
  state->answered.wait_for(lock, std::chrono::milliseconds(5), [&] { return state->answer.answers > 1; });
  return state->answer;
}

}  // namespace

std::optional<Answer> run_call(const std::string& name, Json args,
                               const std::function<void(corvyn_key_manager_lib::shell::CommandCall)>& start) {
  auto state = std::make_shared<CallState>();
  start(make_call(name, std::move(args), false, state));
  return wait_for_answer(state);
}

// The dispatcher's return value tells whether it took the call. If it did not, nobody will answer,
// so the 20 s wait is skipped.
Invocation invoke(const AppHandle& app, const std::string& name, Json args, bool bytes) {
  auto state = std::make_shared<CallState>();
  auto call = make_call(name, std::move(args), bytes, state);
  Invocation invocation;
  invocation.handled = corvyn_key_manager_lib::commands::dispatch_command(app, call);
  if (invocation.handled) invocation.answer = wait_for_answer(state);
  return invocation;
}

void install_panic_hook_once() {
  static std::once_flag once;
  // Repeated calls from several tests do nothing after the first.
  std::call_once(once, corvyn_key_manager_lib::app_log::install_panic_hook);
}

AppHandle make_app(std::shared_ptr<TestShell> shell) { return AppHandle{std::move(shell)}; }

}  // namespace app_test
