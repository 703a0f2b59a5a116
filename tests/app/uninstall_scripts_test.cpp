// The uninstall scripts: their text against golden files, the quoting of hostile paths through a real sh,
// and the Linux removal script run in a sandbox. The macOS script is only ever read, never run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "uninstall/detached_script.h"
#include "uninstall/uninstall_scripts.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
namespace uninstall = corvyn_key_manager_lib::uninstall;
using Paths = std::vector<fs::path>;

const std::string kId = "com.corvyn.keystead-manager";
// A fixed process id keeps the script texts identical from run to run. Scripts built with it are
// only compared, searched or parsed, so no process with this number is waited for.
constexpr long kPid = 4242;

// Binary mode compares the bytes as stored. A file that is missing or empty fails here under its
// own name, and the caller's comparison still runs.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/uninstall/" + name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_FALSE(all.str().empty()) << name;
  return all.str();
}

// Runs `sh` with the arguments and gives its standard output and exit status.
std::pair<std::string, int> run_sh(const std::vector<std::string>& args) {
  int out[2];
  // A failed pipe gives status -1, the same value as a shell ended by a signal, so a check for 0
  // fails either way.
  if (pipe(out) != 0) return {"", -1};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>("sh")};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv("/bin/sh", argv.data());
    // Reached only if execv fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers that the fork copied from the test process.
    _exit(127);
  }
  // The parent's copy of the write end has to go first: while it is open, read would never report
  // the end of the output.
  close(out[1]);
  std::string text;
  char buffer[256];
  // The pipe is drained before waitpid, because a shell that fills it would block on writing and
  // never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

const Paths kMacosDirs = {
    "/Users/ann/Library/Application Support/" + kId, "/Users/ann/Library/Caches/" + kId,
    "/Users/ann/Library/HTTPStorages/" + kId,        "/Users/ann/Library/Logs/" + kId,
    "/Users/ann/Library/Saved Application State/" + kId + ".savedState",
    "/Users/ann/Library/WebKit/" + kId};

TEST(UninstallScripts, TextsMatchTheGoldenFilesAndParse) {
  const fs::path bundle = "/Applications/Corvyn Keystead Manager.app";
  // The three macOS variants cover a Trash directory without data directories, one with all of
  // kMacosDirs, and no Trash directory at all.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"macos_keep.sh", uninstall::macos_uninstall_script(bundle, fs::path("/Users/ann/.Trash"), {}, kPid)},
      {"macos_erase.sh", uninstall::macos_uninstall_script(bundle, fs::path("/Users/ann/.Trash"), kMacosDirs, kPid)},
      {"macos_no_trash.sh", uninstall::macos_uninstall_script(bundle, std::nullopt, {}, kPid)},
      {"linux_erase.sh",
       uninstall::data_removal_script({"/home/ann/.cache/" + kId, "/home/ann/.config/" + kId,
                                       "/home/ann/.local/share/" + kId},
                                      kPid)},
  };
  for (const auto& [name, script] : scripts) {
    EXPECT_EQ(script, golden(name)) << name;
    // With -n the shell parses the text without executing it, so even the removal commands can be
    // checked here.
    const auto [out, status] = run_sh({"-n", "-c", script});
    EXPECT_EQ(status, 0) << name;
  }
}

// Each hostile path comes back from sh as exactly itself: one word, nothing run.
TEST(UninstallScripts, EveryPathIsOneWordForTheShell) {
  const std::vector<std::string> paths = {
      "/Users/o'neil/x",  "/a \"b\" c",         "/back\\slash\\", "/$(touch /tmp/corvyn-pwned)",
      "/`id`",            "/new\nline",         "/ blank  end ", "/'' '\\'' \"'\"",
      "/$HOME/*/?",       "/-rf",               "/;rm -rf ~;",   "/\xE3\x81\x82",
  };
  for (const auto& path : paths) {
    // The path is an argument of printf, not its format, so percent signs and backslashes come
    // back unchanged. Lost quoting would show: "/ blank  end " split into three words would print
    // as "/blankend".
    const auto [out, status] = run_sh({"-c", "printf %s " + uninstall::shell_word(path)});
    EXPECT_EQ(status, 0) << path;
    EXPECT_EQ(out, path);
  }
  EXPECT_FALSE(fs::exists("/tmp/corvyn-pwned"));
}

// The AppleScript literal is the path with its backslashes and double quotes escaped; the osascript
// argument around it is one shell word again.
TEST(UninstallScripts, TheFinderFallbackQuotesTwice) {
  // A double quote or backslash gains a backslash inside the literal, while the apostrophe in
  // o'neil stays as it is: it matters only to the shell, and shell_word deals with it in the outer
  // layer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Applications/A.app", "\"/Applications/A.app\""},
      {"/x/a\"b.app", "\"/x/a\\\"b.app\""},
      {"/x/a\\b.app", "\"/x/a\\\\b.app\""},
      {"/x/o'neil.app", "\"/x/o'neil.app\""},
  };
  for (const auto& [path, literal] : cases) {
    EXPECT_EQ(uninstall::applescript_string(path), literal);
    const std::string script = uninstall::macos_uninstall_script(path, std::nullopt, {}, kPid);
    const std::string line = "osascript -e " +
                             uninstall::shell_word("tell application \"Finder\" to delete POSIX file " + literal);
    EXPECT_NE(script.find(line), std::string::npos) << script;
    EXPECT_NE(script.find("rm -rf -- " + uninstall::shell_word(path)), std::string::npos);
    EXPECT_EQ(run_sh({"-n", "-c", script}).second, 0) << path;
  }
}

TEST(UninstallScripts, MacosDirectoriesThatAreNotUtf8EnterRepaired) {
  // The byte FF cannot occur in UTF-8, so the script carries the three bytes EF BF BD, the
  // replacement character, in its place.
  const std::string script =
      uninstall::macos_uninstall_script("/A.app", std::nullopt, {fs::path("/Users/\xFF/" + kId)}, kPid);
  EXPECT_NE(script.find("rm -rf -- '/Users/\xEF\xBF\xBD/" + kId + "'"), std::string::npos) << script;
}

class Sandbox : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("corvyn-uninstall-run-" + std::to_string(random()));
    // The first three directories are removed by the test. data/keep-me is never listed and sits
    // beside a listed directory, so it shows whether the removal reaches too far.
    for (const std::string& dir : {"data/" + kId + "/logs", "conf/" + kId, "it's \"odd\"/" + kId, std::string("data/keep-me")}) {
      fs::create_directories(root_ / dir);
      std::ofstream(root_ / dir / "file") << "x";
    }
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// The script waits for the process to end, then removes exactly the listed directories.
TEST_F(Sandbox, TheLinuxScriptWaitsForTheProcessThenRemovesTheListedDirectories) {
  // A child that sleeps until it is signalled stands in for the application whose end the script
  // awaits.
  const pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  const Paths listed = {root_ / "conf" / kId, root_ / "data" / kId, root_ / "it's \"odd\"" / kId};
  ASSERT_TRUE(uninstall::start_detached_script(uninstall::data_removal_script(listed, sleeper)));

  // Long enough for a script that did not wait to have deleted something already.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  for (const auto& dir : listed) EXPECT_TRUE(fs::exists(dir)) << dir << " went while the process was running";

  kill(sleeper, SIGTERM);
  // Reaping matters: a killed child stays a zombie until then, and its process id would still look
  // alive to the script.
  waitpid(sleeper, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto all_gone = [&] {
    for (const auto& dir : listed) {
      if (fs::exists(dir)) return false;
    }
    return true;
  };
  // The script is detached and cannot be waited for, so its effect is polled for up to ten
  // seconds.
  while (!all_gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(all_gone());
  EXPECT_TRUE(fs::exists(root_ / "data" / "keep-me" / "file"));
  EXPECT_TRUE(fs::exists(root_ / "conf"));
  EXPECT_TRUE(fs::exists(root_ / "it's \"odd\""));
}

TEST(UninstallScripts, TheDetachedScriptRunsInASessionOfItsOwnAndIsNotOurChild) {
  std::random_device random;
  const fs::path marker = fs::temp_directory_path() / ("corvyn-detached-" + std::to_string(random()));
  // The shell writes its own process id to the marker, then sleeps so that it is still alive when
  // its session is looked up.
  ASSERT_TRUE(uninstall::start_detached_script("echo $$ > " + uninstall::shell_word(marker.string()) + "; sleep 5"));
  // Not ours to reap: the script's process is no child of this one.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means there is no child at all; a child still running would have made waitpid return 0.
  // Children forked by earlier tests must therefore have been reaped.
  EXPECT_EQ(errno, ECHILD);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  long pid = 0;
  // The pid stays 0 while the marker is missing or still empty, so the loop reads again.
  while (pid == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(marker);
    in >> pid;
  }
  ASSERT_GT(pid, 0);
  const pid_t session = getsid(static_cast<pid_t>(pid));
  // getsid gives -1 for a process that has ended, which would also differ from this session and
  // let the next check pass for nothing.
  EXPECT_NE(session, -1);
  EXPECT_NE(session, getsid(0));
  kill(static_cast<pid_t>(pid), SIGTERM);
  fs::remove(marker);
}

}  // namespace
}  // namespace app_test
