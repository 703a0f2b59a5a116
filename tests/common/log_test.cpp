/*
 * Checks the file log from installation to the finished files on disk. A line passes the level
 * rule for its target, is stamped from the injected clock in local time and is appended to
 * app.log. When it would take a non-empty file past the maximum, the file is first moved to a
 * dated name and the oldest rotated files are removed. The log is process-wide, so the fixture
 * switches it off after each test before deleting its directory. Fixed clocks make the dated names
 * predictable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "corvyn/log.h"
#include "scoped_time_zone.h"

namespace corvyn::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-12-17 18:53:12 UTC; the tests run in UTC.
const SystemTime kInstant = SystemTime(seconds(1'797'533'592));
// The instant above in the form used for file names. It names rotated files only while the test
// has not advanced the clock.
constexpr const char* kStamp = "2026-12-17_18-53-12";
constexpr std::uint64_t kMiB = 1'048'576;

// A wall clock that moves one second at every reading, so every rotation gets a name of its own.
class SteppingClock : public WallClock {
 public:
  // The first reading gives the start instant itself, the next one a second later.
  SystemTime now() const override { return kInstant + seconds(ticks_++); }

 private:
  // Mutable because now() is const, atomic because several threads may log through one clock.
  mutable std::atomic<int> ticks_{0};
};

// Gives each test a directory of its own, named after the process and the test, so runs side by
// side do not touch each other's files.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvyn-log-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The log must let go of the directory before it is deleted.
    disable_all();
    fs::remove_all(dir_);
  }

  // Without a clock of its own a test gets the fixture's, which it can then advance through
  // clock_.
  Result<void> install(std::uint64_t max_bytes = kMiB, std::shared_ptr<WallClock> clock = nullptr) {
    FileLogConfig config;
    config.directory = dir_;
    config.max_bytes = max_bytes;
    config.clock = clock ? std::move(clock) : clock_;
    return install_file_log(config);
  }
  // ASSERT needs a function returning void. A failure here ends only this helper; the calling test
  // goes on.
  void install_ok(std::uint64_t max_bytes = kMiB, std::shared_ptr<WallClock> clock = nullptr) {
    auto installed = install(max_bytes, std::move(clock));
    ASSERT_TRUE(installed.ok()) << installed.error();
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  // Replaces an existing file. The temporary stream closes at the end of the statement, so the
  // full size is on disk before the log is installed.
  void put(const std::string& name, std::uint64_t size, char fill = 'x') const {
    std::ofstream(path(name), std::ios::binary) << std::string(size, fill);
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::uint64_t size_of(const std::string& name) const { return fs::file_size(path(name)); }
  // Directory order is unspecified, so the names are sorted byte by byte: capitals come before
  // small letters, and "app-" before "app." before "app_".
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // "[2026-12-17][18:53:12][INFO][corvyn_key_manager_lib] " followed by `body` and a line feed.
  static std::string line(const std::string& body) {
    // The text around the body takes 54 bytes, line feed included, so line("fill") has 58. The
    // tests with small maxima depend on these sizes.
    return "[2026-12-17][18:53:12][INFO][corvyn_key_manager_lib] " + body + "\n";
  }

  // As a member it is in force before SetUp and for the whole test, which keeps kStamp right on a
  // machine in another zone.
  ScopedTimeZone utc_{"UTC0"};
  std::shared_ptr<FixedWallClock> clock_ = std::make_shared<FixedWallClock>(kInstant);
  fs::path dir_;
};

TEST_F(LogTest, WritesTheExactLineFormat) {
  // The file is created during installation, so the mask has to be cleared before it and can be
  // restored straight after.
  mode_t old_mask = ::umask(0);
  install_ok();
  ::umask(old_mask);
  info("corvyn_key_manager_lib::device::client", "Request: {}", "getDeviceInfo");
  // 18:53:12 plus 5:07:08.999 passes midnight and gives 00:00:20; the fraction is dropped.
  clock_->advance(hours(5) + minutes(7) + seconds(8) + milliseconds(999));
  warn("qxv_fido_core::fido::service", "Request {} failed ({} ms): {}", "setPin", 12, "PIN_REQUIRED: 必要です。");
  error("corvyn_key_manager_lib::app_log", "Panic: {}", "panicked at src/lib.rs:1:2:\nboom");
  EXPECT_EQ(read("app.log"),
            "[2026-12-17][18:53:12][INFO][corvyn_key_manager_lib::device::client] Request: getDeviceInfo\n"
            "[2026-12-18][00:00:20][WARN][qxv_fido_core::fido::service] Request setPin failed (12 ms): "
            "PIN_REQUIRED: 必要です。\n"
            "[2026-12-18][00:00:20][ERROR][corvyn_key_manager_lib::app_log] Panic: panicked at src/lib.rs:1:2:\n"
            "boom\n");
  // Created with 0666 before the file-creation mask (here none).
  EXPECT_EQ(fs::status(path("app.log")).permissions(), fs::perms(0666));
  EXPECT_EQ(names(), std::vector<std::string>{"app.log"});
}

TEST_F(LogTest, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  install_ok();
  // A parse error quoting a file's bytes: one bad byte, and a sequence cut short by the end of the quote.
  warn("corvyn_key_manager_lib::app_log", "Load key ledger failed: last read: '\"Key 0\xFF' and '\xE6\xB0'");
  // The lone FF becomes one replacement character. The cut-off sequence E6 B0 becomes two, one for
  // each byte.
  EXPECT_EQ(read("app.log"), "[2026-12-17][18:53:12][WARN][corvyn_key_manager_lib::app_log] Load key ledger failed: "
                             "last read: '\"Key 0\xEF\xBF\xBD' and '\xEF\xBF\xBD\xEF\xBF\xBD'\n");
}

TEST_F(LogTest, AppendsToTheExistingFileInLocalTime) {
  put("app.log", 0);
  std::ofstream(path("app.log")) << "earlier\n";
  // Overrides the fixture's UTC: 18:53 becomes 03:53 on the next day.
  ScopedTimeZone tokyo("JST-9");
  install_ok();
  info("corvyn_key_manager_lib", "started");
  EXPECT_EQ(read("app.log"), "earlier\n[2026-12-18][03:53:12][INFO][corvyn_key_manager_lib] started\n");
}

TEST_F(LogTest, LevelRuleFollowsTheModulePath) {
  EXPECT_FALSE(enabled(Level::Error, "corvyn_key_manager_lib")) << "nothing is written before installation";
  install_ok();
  struct Case {
    Level level;
    const char* target;
    bool written;
  };
  const Case cases[] = {
      {Level::Info, "corvyn_key_manager_lib", true},
      {Level::Info, "corvyn_key_manager_lib::device::monitor", true},
      {Level::Info, "qxv_fido_core", true},
      {Level::Info, "qxv_fido_core::device::events", true},
      {Level::Info, "corvyn_key_manager_lib_extra", false},  // same letters, no "::" boundary
      {Level::Warn, "corvyn_key_manager_lib_extra", true},
      {Level::Info, "qxv_fido_core2::fido", false},
      {Level::Info, "corvyn_key_manager", false},
      {Level::Info, "tao::event_loop", false},  // the shell and libraries: Warn and Error only
      {Level::Warn, "tao::event_loop", true},
      {Level::Error, "hyper", true},
      {Level::Info, "", false},
      {Level::Debug, "corvyn_key_manager_lib", false},  // above the process-wide maximum Info
      {Level::Trace, "qxv_fido_core::fido::service", false},
  };
  // Checks the rule twice for each case, once through enabled() and once through what log() really
  // writes.
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(c.level, c.target), c.written) << level_name(c.level) << " " << c.target;
    log(c.level, c.target, "{}", "probe");
  }
  std::string text = read("app.log");
  for (const auto& c : cases) {
    // The brackets close the target, so a line for corvyn_key_manager_lib_extra cannot be taken
    // for one of corvyn_key_manager_lib.
    std::string expected = fmt::format("[{}][{}] probe\n", level_name(c.level), c.target);
    EXPECT_EQ(text.find(expected) != std::string::npos, c.written) << expected;
  }
  // Below the maximum nothing is written even when called directly.
  write(Level::Debug, "corvyn_key_manager_lib", "debug");
  EXPECT_EQ(text, read("app.log"));

  // After this even errors are refused, and the file keeps its content.
  disable_all();
  EXPECT_FALSE(enabled(Level::Error, "corvyn_key_manager_lib"));
  error("corvyn_key_manager_lib", "after disable");
  EXPECT_EQ(text, read("app.log"));
}

TEST_F(LogTest, StartUpRotatesAFileAlreadyAtOneMebibyte) {
  put("app.log", kMiB);
  install_ok();
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", fmt::format("app_{}.log", kStamp)}));
  // Installation already opens the new, empty file; it does not wait for the first line.
  EXPECT_EQ(size_of("app.log"), 0u);
  EXPECT_EQ(size_of(fmt::format("app_{}.log", kStamp)), kMiB);
  info("corvyn_key_manager_lib", "fresh");
  EXPECT_EQ(read("app.log"), line("fresh"));
}

TEST_F(LogTest, StartUpKeepsAFileJustBelowOneMebibyteUntilALineWouldPassIt) {
  // One byte below the limit is not yet full at start-up, but the first line no longer fits.
  put("app.log", kMiB - 1);
  install_ok();
  EXPECT_EQ(names(), std::vector<std::string>{"app.log"});
  EXPECT_EQ(size_of("app.log"), kMiB - 1);
  info("corvyn_key_manager_lib", "over");
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", fmt::format("app_{}.log", kStamp)}));
  // The old file is moved before the line is written, so no part of the line ends up in it.
  EXPECT_EQ(read(fmt::format("app_{}.log", kStamp)), std::string(kMiB - 1, 'x'));
  EXPECT_EQ(read("app.log"), line("over"));
}

TEST_F(LogTest, ALineReachingExactlyTheMaximumStaysTheNextRotates) {
  const std::uint64_t max = 200;
  // Leaves room for exactly one line: 142 bytes plus the 58 of line("fill") make 200. A line may
  // reach the maximum but not pass it.
  put("app.log", max - line("fill").size());
  install_ok(max);
  info("corvyn_key_manager_lib", "fill");
  EXPECT_EQ(size_of("app.log"), max);
  EXPECT_EQ(names(), std::vector<std::string>{"app.log"});
  info("corvyn_key_manager_lib", "next");
  EXPECT_EQ(size_of(fmt::format("app_{}.log", kStamp)), max);
  EXPECT_EQ(read("app.log"), line("next"));
}

TEST_F(LogTest, AnEmptyFileTakesALineLongerThanTheMaximumWhole) {
  const std::uint64_t max = 100;
  install_ok(max);
  // Rotating an empty file would gain nothing, so a line of over 300 bytes is written whole
  // despite the limit of 100.
  const std::string huge(3 * max, 'h');
  info("corvyn_key_manager_lib", "{}", huge);
  EXPECT_EQ(names(), std::vector<std::string>{"app.log"});
  EXPECT_EQ(read("app.log"), line(huge));
  // The oversized file is not empty any more: the next line rotates it.
  info("corvyn_key_manager_lib", "after");
  EXPECT_EQ(read(fmt::format("app_{}.log", kStamp)), line(huge));
  EXPECT_EQ(read("app.log"), line("after"));
}

TEST_F(LogTest, RotationsWithinOneSecondMoveTheEarlierFileToBak) {
  // Each line here has 57 to 59 bytes, so one fits and a second does not.
  const std::uint64_t max = 60;
  install_ok(max);
  const std::string dated = fmt::format("app_{}.log", kStamp);
  // When the dated name is taken, that file moves to .bak first. After rotation 2 the .bak holds
  // "one" and the dated file "two"; rotation 3 turns them into "two" and "three", and "one" is
  // gone.
  for (const char* body : {"one", "two", "three", "four"}) info("corvyn_key_manager_lib", "{}", body);
  // one | two (rotation 1) | three (rotation 2) | four (rotation 3): each line fills the file.
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", dated, dated + ".bak"}));
  EXPECT_EQ(read("app.log"), line("four"));
  EXPECT_EQ(read(dated), line("three"));
  EXPECT_EQ(read(dated + ".bak"), line("two"));  // the third rotation replaced the first .bak
}

TEST_F(LogTest, PruningKeepsTheFiveNewestByTheDateInTheName) {
  // Written in an order that differs from the names' order, so file times cannot decide.
  for (const char* key : {"2026-03-01_00-00-00", "2026-01-01_00-00-00", "2026-05-01_00-00-00",
                          "2026-02-01_00-00-00", "2026-06-01_00-00-00", "2026-04-01_00-00-00"})
    put(fmt::format("app_{}.log", key), 10);
  put("app.log", 10);
  install_ok();
  // Of six dated files only January goes. The current app.log does not count towards the five.
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", "app_2026-02-01_00-00-00.log", "app_2026-03-01_00-00-00.log",
                                               "app_2026-04-01_00-00-00.log", "app_2026-05-01_00-00-00.log",
                                               "app_2026-06-01_00-00-00.log"}));
}

TEST_F(LogTest, StartUpRotationMakesRoomForTheOldFile) {
  for (int month = 1; month <= 6; ++month) put(fmt::format("app_2026-{:02}-01_00-00-00.log", month), 10);
  put("app.log", kMiB);
  install_ok();
  // The file rotated at start-up counts as well: six older files and this one make seven, so
  // January and February are removed.
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", "app_2026-03-01_00-00-00.log", "app_2026-04-01_00-00-00.log",
                                               "app_2026-05-01_00-00-00.log", "app_2026-06-01_00-00-00.log",
                                               fmt::format("app_{}.log", kStamp)}));
  EXPECT_EQ(size_of("app.log"), 0u);
  EXPECT_EQ(size_of(fmt::format("app_{}.log", kStamp)), kMiB);
}

TEST_F(LogTest, PruningCountsOnlyDatedNamesAndOrdersByteWise) {
  for (int month = 1; month <= 4; ++month) put(fmt::format("app_2026-{:02}-01_00-00-00.log", month), 10);
  // Apart from app_.log and app_x.log these names lack the exact "app_" start or the ".log" end,
  // so they are neither counted nor removed. The capital in App_2020.log is enough to exclude it.
  for (const char* name : {"app_.log", "app_x.log", "app-old.log", "application.log", "app.log.bak", "app_.lo",
                           "App_2020.log", "app.log"})
    put(name, 10);
  // If it counted, its key "0000" would sort before the four months and it would be among the
  // files to go.
  fs::create_directory(path("app_0000.log"));  // a directory is never a dated file
  install_ok();
  // Six dated files: app_.log (empty key) goes first; digits sort before "x".
  EXPECT_EQ(names(), (std::vector<std::string>{"App_2020.log", "app-old.log", "app.log", "app.log.bak", "app_.lo",
                                               "app_0000.log", "app_2026-01-01_00-00-00.log",
                                               "app_2026-02-01_00-00-00.log", "app_2026-03-01_00-00-00.log",
                                               "app_2026-04-01_00-00-00.log", "app_x.log", "application.log"}));
}

TEST_F(LogTest, BakFilesCountTowardsTheCapOldestFirst) {
  // Seven rotated files, two of them .bak: the .bak of a key is older than the plain file of that key.
  for (const char* name : {"app_2026-01-01_00-00-00.log", "app_2026-01-01_00-00-00.log.bak",
                           "app_2026-02-01_00-00-00.log", "app_2026-02-01_00-00-00.log.bak",
                           "app_2026-03-01_00-00-00.log", "app_old.log.bak", "app_2026-04-01_00-00-00.log"})
    put(name, 10);
  install_ok();
  // Both January files go, the .bak first. app_old.log.bak stays although it is a .bak, because
  // the key is compared first and "old" sorts after the digits.
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", "app_2026-02-01_00-00-00.log",
                                               "app_2026-02-01_00-00-00.log.bak", "app_2026-03-01_00-00-00.log",
                                               "app_2026-04-01_00-00-00.log", "app_old.log.bak"}));
}

TEST_F(LogTest, TheDirectoryStaysBoundedWhateverTheRotationPace) {
  // Each line has 61 bytes, one more than the maximum, so an empty file takes it whole and the
  // next line rotates.
  const std::uint64_t max = 60;
  install_ok(max);
  // Many rotations within one second (each producing a .bak), then many in distinct seconds.
  for (int i = 0; i < 20; ++i) info("corvyn_key_manager_lib", "same {:02}", i);
  for (int i = 0; i < 20; ++i) {
    clock_->advance(seconds(1));
    info("corvyn_key_manager_lib", "next {:02}", i);
  }
  auto files = names();
  EXPECT_EQ(files.size(), 6u);  // app.log and five rotated files
  EXPECT_EQ(read("app.log"), "[2026-12-17][18:53:32][INFO][corvyn_key_manager_lib] next 19\n");
  // The line "next 18" was written at 18:53:31, but its file was moved only when "next 19" arrived
  // a second later, so the name is one second ahead of the content.
  EXPECT_EQ(files.back(), "app_2026-12-17_18-53-32.log");  // named after the time of its rotation
  EXPECT_EQ(read(files.back()), "[2026-12-17][18:53:31][INFO][corvyn_key_manager_lib] next 18\n");
}

TEST_F(LogTest, AFailedRotationDropsTheLineAndTheNextLineTriesAgain) {
  const std::uint64_t max = 60;
  install_ok(max);
  info("corvyn_key_manager_lib", "kept");
  // A directory in the way of the dated name makes the move fail.
  fs::create_directory(path(fmt::format("app_{}.log", kStamp)));
  ::testing::internal::CaptureStderr();
  info("corvyn_key_manager_lib", "lost");
  std::string report = ::testing::internal::GetCapturedStderr();
  // The report on standard error carries both the cause and the line itself, so the line is not
  // lost without a trace.
  EXPECT_NE(report.find("cannot rotate app.log"), std::string::npos) << report;
  EXPECT_NE(report.find("[corvyn_key_manager_lib] lost"), std::string::npos) << report;
  EXPECT_EQ(read("app.log"), line("kept"));

  // A new second gives a dated name that is free, so the waiting rotation succeeds and "kept"
  // moves under that name.
  clock_->advance(seconds(1));
  info("corvyn_key_manager_lib", "back");
  EXPECT_EQ(read("app_2026-12-17_18-53-13.log"), line("kept"));
  EXPECT_EQ(read("app.log"), "[2026-12-17][18:53:13][INFO][corvyn_key_manager_lib] back\n");
}

TEST_F(LogTest, ALostDirectoryIsReportedAndTheFileReopenedOnceItIsBack) {
  install_ok(60);
  info("corvyn_key_manager_lib", "first");
  // The log still holds the file open. On Linux and other POSIX systems an open file can be
  // removed, so the loss shows only at the next rotation.
  fs::remove_all(dir_);
  ::testing::internal::CaptureStderr();
  info("corvyn_key_manager_lib", "second");  // rotation: the old file is gone, a new one cannot be opened
  info("corvyn_key_manager_lib", "third");   // no file open: opening fails again
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("] second"), std::string::npos) << report;
  EXPECT_NE(report.find("] third"), std::string::npos) << report;
  EXPECT_NE(report.find("cannot open"), std::string::npos) << report;

  fs::create_directories(dir_);
  info("corvyn_key_manager_lib", "fourth");
  // The log opens the file again by itself, without a new installation. The lines reported in
  // between are not written later.
  EXPECT_EQ(read("app.log"), line("fourth"));
}

TEST_F(LogTest, InstallationFailsWhenTheFileCannotBeOpened) {
  // A directory with the log's own name cannot be opened for writing, whatever rights the user
  // running the test has.
  fs::create_directory(path("app.log"));
  auto installed = install();
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("cannot open"), std::string::npos) << installed.error();
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
  const std::uint64_t max = 4096;
  FileLogConfig config;
  config.directory = dir_;
  config.max_bytes = max;
  // Far above the roughly 70 files expected, so pruning removes none and every line can be counted
  // at the end.
  config.keep = 1000;
  // With a fixed clock the rotations would share one name, and replaced .bak files would take
  // lines with them.
  config.clock = std::make_shared<SteppingClock>();
  ASSERT_TRUE(install_file_log(config).ok());
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        info("qxv_fido_core::fido::service", "thread {} line {} {}", t, i, std::string(40, 'p'));
    });
  for (auto& thread : threads) thread.join();

  // regex_match has to cover the whole line, so a line with a piece of another thread's text in
  // it, or one cut short, fails.
  const std::regex shape(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[qxv_fido_core::fido::service\] thread \d line \d+ p{40})");
  int total = 0;
  for (const auto& name : names()) {
    // A line here has under 120 bytes, so the exception for oversized lines cannot apply and the
    // maximum holds for each file.
    EXPECT_LE(size_of(name), max) << name;
    std::istringstream lines(read(name));
    for (std::string l; std::getline(lines, l); ++total) ASSERT_TRUE(std::regex_match(l, shape)) << name << ": " << l;
  }
  // 8 threads with 300 lines each make 2400: none lost or written twice across the rotations.
  EXPECT_EQ(total, kThreads * kLines);
  // Makes sure that rotation took place while the threads were writing; at about 34 lines per file
  // there should be around 70 files.
  EXPECT_GT(names().size(), 10u);
}

}  // namespace
}  // namespace corvyn::log
