// Start-up and the end of the run: configuration on its own thread, the shell's core, the log, the window,
// the setup hook with its start-up line, the loop, and the exit line.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fake_shell.h"
#include "lib.h"

namespace {

using namespace shell_test;

// A file that is missing or can't be opened gives an empty string, so an empty result alone
// doesn't show that the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Plays the part of the real shell in run_application. There is no loop: run calls the setup hook
// and then sends the events one after another on the calling thread, reading the log between steps
// so that the test can tell which step wrote what.
class RecordingShellApp : public app::ShellApp {
 public:
  explicit RecordingShellApp(std::filesystem::path root) : shell(std::make_shared<FakeShell>(root)) {}

  corvyn::Result<std::shared_ptr<app::shell::PlatformShell>> build(const app::AppContext& context) override {
    steps.push_back("build " + context.window.label);
    log_existed_at_build = std::filesystem::exists(shell->app_log_dir() / "app.log");
    return std::shared_ptr<app::shell::PlatformShell>(shell);
  }
  int run(const std::function<void(const app::AppHandle&)>& setup,
          const std::function<void(const app::AppHandle&, app::RunEvent)>& on_event) override {
    const app::AppHandle handle{shell};
    steps.push_back("window");
    log_at_window = read_file(shell->app_log_dir() / "app.log");
    setup(handle);
    steps.push_back("setup returned");
    log_after_setup = read_file(shell->app_log_dir() / "app.log");
    on_event(handle, app::RunEvent::Ready);
    on_event(handle, app::RunEvent::WindowEvent);
    on_event(handle, app::RunEvent::ExitRequested);
    // Taken after ExitRequested and before Exit, to show which of the two writes the exit line.
    log_before_exit = read_file(shell->app_log_dir() / "app.log");
    on_event(handle, app::RunEvent::Exit);
    // An arbitrary code, neither 0 nor the failure code 101, so that it can only have come from
    // here.
    return 7;
  }

  std::shared_ptr<FakeShell> shell;
  std::vector<std::string> steps;
  // Starts as true so that the test also fails if build is never called.
  bool log_existed_at_build = true;
  std::string log_at_window, log_after_setup, log_before_exit;
};

// The date and time in front are left out because the tests search for this text within the log.
// The closing newline makes the match cover the end of the line.
const char* kStartLine =
    "[INFO][corvyn_key_manager_lib] Corvyn Keystead Manager 1.0.0 started (os: linux, device mode: Local)\n";
const char* kExitLine = "[INFO][corvyn_key_manager_lib] Corvyn Keystead Manager exiting\n";

TEST(Startup, StepsInOrderWithTheStartAndExitLines) {
  // The process id keeps test processes that run at the same time out of each other's directories.
  const auto root = std::filesystem::path(testing::TempDir()) / ("startup-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  RecordingShellApp shell_app(root);

  EXPECT_EQ(app::run_application(shell_app), 7);  // the loop's exit code

  EXPECT_EQ(shell_app.steps, (std::vector<std::string>{"build main", "window", "setup returned"}));
  EXPECT_FALSE(shell_app.log_existed_at_build);  // the log plug-in starts after the shell's core
  EXPECT_EQ(shell_app.log_at_window, "");        // the log is open (created) before the window exists
  EXPECT_TRUE(std::filesystem::exists(root / "logs"));
  EXPECT_NE(shell_app.log_after_setup.find(kStartLine), std::string::npos) << shell_app.log_after_setup;
  EXPECT_EQ(shell_app.log_before_exit.find(kExitLine), std::string::npos);  // only the final exit writes it
  const std::string log = read_file(root / "logs" / "app.log");
  ASSERT_NE(log.find(kExitLine), std::string::npos) << log;
  // The assertion above guarantees that the log is at least as long as the exit line; otherwise
  // the unsigned subtraction would wrap and substr would throw.
  EXPECT_EQ(log.substr(log.size() - std::string(kExitLine).size()), kExitLine);
  // First and last occurrence coincide, so the line was written once.
  EXPECT_EQ(log.find(kExitLine), log.rfind(kExitLine));
  // Lines start with the bracketed date and time.
  EXPECT_TRUE(log.starts_with("[20")) << log;
  std::filesystem::remove_all(root);
}

// Where the configuration was built, as the builder saw it.
std::thread::id built_on;
// Written on the configuration thread and read by the test after the call has returned the
// builder's context, so the builder has finished by then.
size_t built_with_stack = 0;

app::AppContext recording_builder() {
  built_on = std::this_thread::get_id();
  pthread_attr_t attr;
  // Reads the attributes of the running thread, so the size is the one really in force and not
  // just the one asked for. The filled attribute object has to be destroyed afterwards.
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &built_with_stack);
  pthread_attr_destroy(&attr);
  return app::build_context();
}

app::AppContext failing_builder() { throw std::runtime_error("no room"); }

TEST(Startup, ConfigurationIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  const auto context = app::build_context_on_config_thread(&recording_builder);
  EXPECT_EQ(context.product_name, "Corvyn Keystead Manager");
  EXPECT_NE(built_on, std::this_thread::get_id());
  // At least, not exactly, because the system may provide more than was requested.
  EXPECT_GE(built_with_stack, 8u * 1024 * 1024);
}

TEST(StartupDeathTest, AFailingConfigurationEndsTheProcessWithCode101) {
  // This style starts the test program anew for the child instead of only forking, which suits
  // code that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(app::build_context_on_config_thread(&failing_builder), testing::ExitedWithCode(101),
              "generated configuration panicked during its creation: no room");
}

// The child runs this body from the top in a process of its own, so the preparation before
// EXPECT_EXIT happens there too, under a directory named after the child's process id.
TEST(StartupDeathTest, ALogDirectoryThatCannotBeCreatedEndsTheStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto root = std::filesystem::path(testing::TempDir()) / ("blocked-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  // The temporary stream closes at the end of this statement, so a regular file already occupies
  // the path when start-up tries to create the directory.
  std::ofstream(root / "logs") << "a file where the log directory should be";
  RecordingShellApp shell_app(root);
  EXPECT_EXIT(app::run_application(shell_app), testing::ExitedWithCode(101), "building the application failed");
  std::filesystem::remove_all(root);
}

}  // namespace
