// uninstall_app through the dispatcher: the reply, the log lines, what each road asks of the shell, and the
// removal in the command itself when no script could take it over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app_test_support.h"
#include "corvyn/log.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_scripts.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
namespace uninstall = corvyn_key_manager_lib::uninstall;
using Paths = std::vector<fs::path>;

// The captured log is filtered by this target, so the exact lists of lines below take in only what
// is logged under it.
constexpr std::string_view kTarget = "corvyn_key_manager_lib::commands";
// Data directories must end in this name to be removed; the tests build both accepted and rejected
// paths from it.
const std::string kId = "com.corvyn.keystead-manager";

// Members are initialised in the order they are declared. app_ and root_ both read shell_, so
// shell_ has to stay first.
class UninstallCommand : public testing::Test {
 protected:
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
  // The parent of the shell's data directory, under which make_dir creates the directories that a
  // test offers for removal.
  fs::path root_ = shell_->app_data_dir().parent_path();

  // The answer must be there when invoke returns. If it is not, the failure is recorded and the
  // test goes on with an empty Answer instead of reading an empty optional.
  Answer call(Json args) {
    auto invocation = invoke(app_, "uninstall_app", std::move(args));
    EXPECT_TRUE(invocation.handled);
    EXPECT_TRUE(invocation.answer);
    return invocation.answer.value_or(Answer{});
  }
  // Puts a keys.json into the directory, so that a test can tell whether the contents survived and
  // not just the folder.
  fs::path make_dir(const std::string& relative) {
    fs::create_directories(root_ / relative);
    std::ofstream(root_ / relative / "keys.json") << "[]";
    return root_ / relative;
  }
};

// Starts from the defaults, so a test names only what it changes and nothing is carried over from
// an earlier setting.
TestShell::Uninstall seams(const std::function<void(TestShell::Uninstall&)>& set) {
  TestShell::Uninstall seams;
  set(seams);
  return seams;
}

// The reply as the page should receive it. reply(true, true) has appRemoved true and dataCleared
// false, since dataCleared is the opposite of keep. Tests compare the dumped text, so the order of
// the members counts too.
Json reply(bool keep, bool app_removed) {
  return Json::parse(fmt::format(R"({{"success":true,"message":"{}","appRemoved":{},"dataCleared":{}}})",
                                 keep ? "ローカルデータを残しました。" : "すべてのローカルデータが消去されました。",
                                 app_removed, !keep));
}

TEST_F(UninstallCommand, LinuxKeepTrashesTheItemAndStartsNoScript) {
  const fs::path data = make_dir("share/" + kId);
  shell_->set_uninstall(seams([&](auto& s) { s.data_dirs = {data}; s.item = std::optional<fs::path>("/home/ann/Corvyn.AppImage"); }));
  LogCapture log;
  const auto answer = call({{"keepData", true}});
  ASSERT_TRUE(answer.resolved) << answer.value;
  EXPECT_EQ(answer.value.dump(), reply(true, true).dump());  // members in order
  EXPECT_EQ(shell_->uninstall().trashed, Paths{"/home/ann/Corvyn.AppImage"});
  EXPECT_TRUE(shell_->uninstall().scripts.empty());
  // The directory was offered to the command, so its survival is due to keepData.
  EXPECT_TRUE(fs::exists(data / "keys.json"));
  EXPECT_EQ(log.messages("INFO", kTarget),
            (std::vector<std::string>{"Uninstall requested (keep data: true)",
                                      "Uninstall scheduled (app removal started: true, data removed after exit: false)"}));
}

TEST_F(UninstallCommand, LinuxEraseHandsTheCheckedDirectoriesToTheScript) {
  const fs::path data = make_dir("share/" + kId);
  const fs::path config = make_dir("config/" + kId);
  // Two of the five paths qualify. One is relative, and the other two are absolute but end in
  // "logs" and "share" instead of the application's name.
  shell_->set_uninstall(seams([&](auto& s) { s.data_dirs = {data, "relative/" + kId, config, data / "logs", root_ / "share"}; }));
  LogCapture log;
  const auto answer = call({{"keepData", false}});
  ASSERT_TRUE(answer.resolved) << answer.value;
  EXPECT_EQ(answer.value.dump(), reply(false, false).dump());
  const auto seams = shell_->uninstall();
  EXPECT_TRUE(seams.trashed.empty());
  // The script lists config before data although the shell offered them the other way round, so
  // the order here is part of the expected text. The command runs in this process, so getpid()
  // gives the id it wrote into the script.
  EXPECT_EQ(seams.scripts, std::vector<std::string>{uninstall::data_removal_script({config, data}, getpid())});
  // The script removes them after the exit, not the command.
  EXPECT_TRUE(fs::exists(data / "keys.json"));
  EXPECT_EQ(log.messages("INFO", kTarget).back(),
            "Uninstall scheduled (app removal started: false, data removed after exit: true)");
  const auto warnings = log.messages("WARN", kTarget);
  // One warning for each rejected path, in the order they were offered, so the relative one comes
  // first.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Data directory left in place: relative/" + kId +
                             " (not an absolute path named after the application)");
}

// Data is kept in both rows, so the warning about the application is the only one and the list can
// be compared whole.
TEST_F(UninstallCommand, AnItemThatStaysIsNamedWithItsReason) {
  struct Case {
    std::string name;
    // Three outcomes in one value: a path that can be trashed, an empty optional when there is no
    // item, and an error when the item must stay.
    corvyn::Result<std::optional<fs::path>> item;
    std::optional<std::string> trash_error;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"system install", corvyn::make_error("/usr/bin/corvyn: not inside the home directory"), std::nullopt,
       "Application left in place: /usr/bin/corvyn: not inside the home directory"},
      {"trash refused", std::optional<fs::path>("/home/ann/corvyn"), "Trash is not supported",
       "Application left in place: /home/ann/corvyn: Trash is not supported"},
  };
  for (const auto& c : cases) {
    shell_->set_uninstall(seams([&](auto& s) { s.item = c.item; s.trash_error = c.trash_error; }));
    // A new capture for each row, so that lines from the previous row are not counted.
    LogCapture log;
    const auto answer = call({{"keepData", true}});
    // The command still succeeds when the application stays; only appRemoved and the warning tell.
    ASSERT_TRUE(answer.resolved) << c.name;
    EXPECT_FALSE(answer.value["appRemoved"].get<bool>()) << c.name;
    EXPECT_EQ(log.messages("WARN", kTarget), std::vector<std::string>{c.warning}) << c.name;
    EXPECT_EQ(log.messages("INFO", kTarget).back(),
              "Uninstall scheduled (app removal started: false, data removed after exit: false)");
  }
}

// Calls uninstall_app directly with the road and the environment as arguments, so the macOS
// behaviour can be tested on another system and without touching the real HOME.
TEST_F(UninstallCommand, MacosRoadStartsOneScriptForBundleAndData) {
  const Paths dirs = {"/Users/ann/Library/Caches/" + kId, "/Users/ann/Library/Logs/" + kId};
  const fs::path bundle = "/Applications/Corvyn Keystead Manager.app";
  // Only the home directory is set. It yields the Trash path "/Users/ann/.Trash"; with an empty
  // home the script is expected to get no Trash path at all.
  const uninstall::Environment env{"/Users/ann", {}, {}, {}, {}};
  struct Case {
    std::string name;
    bool keep;
    corvyn::Result<std::optional<fs::path>> bundle;
    uninstall::Environment env;
    std::optional<std::string> script;  // expected; none: no script started
  };
  const std::vector<Case> cases = {
      {"keep", true, std::optional<fs::path>(bundle), env,
       uninstall::macos_uninstall_script(bundle, fs::path("/Users/ann/.Trash"), {}, getpid())},
      {"erase", false, std::optional<fs::path>(bundle), env,
       uninstall::macos_uninstall_script(bundle, fs::path("/Users/ann/.Trash"), dirs, getpid())},
      {"no usable HOME: no mv", true, std::optional<fs::path>(bundle), {"", {}, {}, {}, {}},
       uninstall::macos_uninstall_script(bundle, std::nullopt, {}, getpid())},
      {"no bundle", true, std::optional<fs::path>(), env, std::nullopt},
      {"bundle path not UTF-8", true, std::optional<fs::path>("/Applications/\xFF.app"), env, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh shell for each row, so the recorded scripts are those of this row alone.
    TestShell shell;
    shell.set_uninstall(seams([&](auto& s) { s.data_dirs = dirs; s.item = c.bundle; }));
    LogCapture log;
    const auto result = uninstall::uninstall_app(shell, c.keep, uninstall::Road::MacOs, c.env);
    EXPECT_EQ(uninstall::to_json(result).dump(), reply(c.keep, c.script.has_value()).dump()) << c.name;
    EXPECT_EQ(shell.uninstall().scripts, c.script ? std::vector<std::string>{*c.script} : std::vector<std::string>{})
        << c.name;
    // On this road the bundle is left to the script, and the shell's own trash is not used.
    EXPECT_TRUE(shell.uninstall().trashed.empty()) << c.name;
    const std::string started = c.script ? "true" : "false";
    EXPECT_EQ(log.messages("INFO", kTarget).back(),
              "Uninstall scheduled (app removal started: " + started + ", data removed after exit: " + started + ")")
        << c.name;
  }
}

// Without a script the command removes the data itself, after switching logging off for good.
TEST_F(UninstallCommand, WhenTheScriptCannotStartTheDataGoesAtOnceAndLoggingEnds) {
  const fs::path data = make_dir("share/" + kId);
  const fs::path cache = make_dir("cache/" + kId);
  // Not named after the application, so it must survive the immediate removal just as it would be
  // kept out of a script.
  const fs::path other = make_dir("share/other");
  shell_->set_uninstall(seams([&](auto& s) { s.data_dirs = {data, cache, other}; s.script_error = "fork: no memory"; }));
  LogCapture log;
  const auto answer = call({{"keepData", false}});
  ASSERT_TRUE(answer.resolved) << answer.value;
  EXPECT_EQ(answer.value.dump(), reply(false, false).dump());
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(other / "keys.json"));
  // The data is already gone here, yet the line says false, because it speaks only of a removal
  // after the exit. It is also the last line logged before logging ends.
  EXPECT_EQ(log.messages("INFO", kTarget).back(),
            "Uninstall scheduled (app removal started: false, data removed after exit: false)");
  // This line must not arrive, so the last captured message stays the one above.
  corvyn::log::info(kTarget, "after the removal");
  EXPECT_EQ(log.messages("INFO", kTarget).back(),
            "Uninstall scheduled (app removal started: false, data removed after exit: false)");
  // Logging is off for the whole process at this point. Installing the file log again brings it
  // back for the tests that run later.
  corvyn::log::FileLogConfig config;
  config.directory = log_file().parent_path();
  ASSERT_TRUE(corvyn::log::install_file_log(config).ok());
}

// A data directory that is a symbolic link: the removal takes the link alone, so the reply does not say the
// data was erased and a Warn line names the target that stays, whether the script or the command removes it.
TEST_F(UninstallCommand, ALinkedDataDirectoryIsNotReportedAsErased) {
  // The target carries the right name as well, so the link is the only thing that sets this
  // directory apart.
  const fs::path target = make_dir("elsewhere/" + kId);
  const fs::path config = make_dir("config/" + kId);
  // Only the parent is created, because make_dir would put a real directory where the link has to
  // go.
  fs::create_directories(root_ / "share");
  const fs::path link = root_ / "share" / kId;
  for (const bool script_starts : {true, false}) {
    SCOPED_TRACE(script_starts ? "script" : "removed at once");
    // Removes the link itself and not what it points to. The shell only records scripts, so the
    // link of the first round is still there in the second; in the first round there is nothing to
    // remove.
    fs::remove(link);
    fs::create_directory_symlink(target, link);
    shell_->set_uninstall(seams([&](auto& s) {
      s.data_dirs = {link, config};
      if (!script_starts) s.script_error = "fork: no memory";
    }));
    LogCapture log;
    const auto answer = call({{"keepData", false}});
    ASSERT_TRUE(answer.resolved) << answer.value;
    EXPECT_FALSE(answer.value["dataCleared"].get<bool>());
    EXPECT_EQ(answer.value["message"],
              "データフォルダへのリンクだけを削除しました。リンク先のデータは残っています: " + target.string());
    // Only the first warning is compared, which leaves room for others in the round where the
    // script cannot start.
    EXPECT_EQ(log.messages("WARN", kTarget).front(), "Data directory " + link.string() +
                                                         " is a link: only the link is removed, the data in " +
                                                         target.string() + " stays");
    if (script_starts) {
      // The link is handed over under its own path, not that of its target, so the script has only
      // the link to remove.
      EXPECT_EQ(shell_->uninstall().scripts.back(), uninstall::data_removal_script({config, link}, getpid()));
    } else {
      // symlink_status looks at the link itself. A plain exists(link) would follow it and also be
      // false for a link left dangling.
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
      EXPECT_FALSE(fs::exists(config));
      // Needed only in this branch: logging ends when the command removes the data itself, not
      // when a script takes over.
      corvyn::log::FileLogConfig restart;
      restart.directory = log_file().parent_path();
      ASSERT_TRUE(corvyn::log::install_file_log(restart).ok());
    }
    // Holds in both rounds: neither road reaches through the link.
    EXPECT_TRUE(fs::exists(target / "keys.json"));
  }
}

TEST_F(UninstallCommand, ArgumentErrorsAndAFailedTaskHaveTheirOwnTexts) {
  LogCapture log;
  // The argument missing, of the wrong type, and null: all three are refused with the same
  // opening, and no default is assumed for keepData.
  for (const Json& args : {Json::object(), Json{{"keepData", "yes"}}, Json{{"keepData", nullptr}}}) {
    const auto answer = call(args);
    EXPECT_FALSE(answer.resolved) << args;
    EXPECT_EQ(answer.error().rfind("invalid args `keepData` for command `uninstall_app`: ", 0), 0u) << answer.error();
  }
  // Not even the "Uninstall requested" line was written, so the refusal comes before the uninstall
  // begins.
  EXPECT_TRUE(log.messages("INFO", kTarget).empty());

  // The arguments are valid this time and the failure happens inside the task. It has to come back
  // as a refusal that carries the cause, under a different opening from the argument errors.
  shell_->set_uninstall(seams([&](auto& s) { s.panic = "disk on fire"; }));
  const auto answer = call({{"keepData", false}});
  ASSERT_FALSE(answer.resolved);
  EXPECT_EQ(answer.error().rfind("アンインストール処理に失敗しました: task ", 0), 0u) << answer.error();
  EXPECT_NE(answer.error().find("disk on fire"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace app_test
