// The local fingerprint-name store (fingerprints.json).
#include "key_settings/fingerprint_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "app_test_support.h"

namespace app_test {
namespace {

namespace ks = corvyn_key_manager_lib::key_settings;

class FingerprintNamesTest : public testing::Test {
 protected:
  std::filesystem::path file() const { return shell_->app_data_dir() / "fingerprints.json"; }
  // Puts text in place without going through the store, so a test can plant damaged content. The
  // temporary stream closes at the end of its statement, so the text is on disk when this returns.
  void write(const std::string& text) {
    std::filesystem::create_directories(shell_->app_data_dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string here, so a check against non-empty text
  // also proves that the file exists.
  std::string read(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The handle is built from the shell, and members are initialised in the order of declaration,
  // so the shell has to stay first.
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
};

TEST_F(FingerprintNamesTest, ReadsObjectsOfStringsAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    std::optional<ks::FingerprintNames> names;  // none: refused with `error`
    std::string error;
  };
  const std::string parse = "fingerprints.json のパースに失敗しました: ";
  // For a repeated id the last value wins, while ids that differ only in case are separate
  // members. In the nesting case the prefix takes 7 characters and its object is level 1, so the
  // 256th bracket opens level 257. That bracket is at offset 7 + 255 = 262, which is column 263.
  const std::vector<Case> cases = {
      {"{}", ks::FingerprintNames{}, ""},
      {" \n{\"0a\": \"Left\"}\n\t", ks::FingerprintNames{{"0a", "Left"}}, ""},
      {R"({"0a": "Left", "0A": "Right", "0b": ""})", ks::FingerprintNames{{"0a", "Left"}, {"0A", "Right"}, {"0b", ""}},
       ""},
      {R"({"0a": "Old", "0b": "Kept", "0a": "New"})", ks::FingerprintNames{{"0a", "New"}, {"0b", "Kept"}}, ""},
      {R"(["0a", "Left"])", std::nullopt, parse + "invalid type: sequence, expected a map"},
      {R"({"0a": 3})", std::nullopt, parse + "member \"0a\": invalid type: integer `3`, expected a string"},
      {R"({"0a": null})", std::nullopt, parse + "member \"0a\": invalid type: null, expected a string"},
      {R"({"0a": "Left"} x)", std::nullopt,
       parse + "invalid JSON: parse error at line 1, column 16: syntax error while parsing value - "
               "invalid literal; last read: '\"Left\"} x'; expected end of input"},
      {"", std::nullopt,
       parse + "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - "
               "unexpected end of input; expected '[', '{', or a literal"},
      {"{\"0a\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}", std::nullopt,
       parse + "JSON nested deeper than 256 levels at byte offset 262 (line 1, column 263)"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the file of the case before it, and loading leaves a refused file where
    // it is.
    write(c.text);
    auto loaded = ks::load_fingerprint_names(app_);
    if (c.names) {
      ASSERT_TRUE(loaded.ok()) << c.text << ": " << loaded.error();
      EXPECT_EQ(*loaded, *c.names) << c.text;
    } else {
      ASSERT_FALSE(loaded.ok()) << c.text;
      EXPECT_EQ(loaded.error(), c.error) << c.text;
    }
  }
}

TEST_F(FingerprintNamesTest, WritesTwoBlankIndentAndNoFinalLineBreak) {
  EXPECT_EQ(*ks::fingerprint_names_to_json({}), "{}");
  EXPECT_EQ(*ks::fingerprint_names_to_json({{"0a", "左手 \"人差し指\""}, {"1b", ""}}),
            "{\n  \"0a\": \"左手 \\\"人差し指\\\"\",\n  \"1b\": \"\"\n}");
  // The byte 0xff never occurs in UTF-8, so this name has no JSON form. The failure comes back as
  // an error result, not as an exception or a replaced character.
  auto invalid = ks::fingerprint_names_to_json({{"0a", std::string("\xff")}});
  EXPECT_FALSE(invalid.ok());
}

TEST_F(FingerprintNamesTest, StoreAndRemoveRewriteTheWholeMap) {
  // No file yet (nor a data directory): an empty map, and the first store creates both.
  EXPECT_EQ(*ks::load_fingerprint_names(app_), ks::FingerprintNames{});
  ASSERT_TRUE(ks::store_fingerprint_name(app_, "0a", "Left").ok());
  EXPECT_EQ(read(file()), "{\n  \"0a\": \"Left\"\n}");

  // An empty name is a member like any other; storing one does not remove the id.
  ASSERT_TRUE(ks::store_fingerprint_name(app_, "0b", "").ok());
  ASSERT_TRUE(ks::store_fingerprint_name(app_, "0a", "Right").ok());
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(*ks::load_fingerprint_names(app_), (ks::FingerprintNames{{"0a", "Right"}, {"0b", ""}}));

  ks::remove_fingerprint_name(app_, "ff");  // absent: the same members are written back
  EXPECT_EQ(read(file()), "{\n  \"0a\": \"Right\",\n  \"0b\": \"\"\n}");
  ks::remove_fingerprint_name(app_, "0A");  // ids are compared exactly
  ks::remove_fingerprint_name(app_, "0a");
  EXPECT_EQ(*ks::load_fingerprint_names(app_), (ks::FingerprintNames{{"0b", ""}}));
}

TEST_F(FingerprintNamesTest, AnUnreadableFileIsMovedAsideBeforeTheFirstChange) {
  write("{\"0a\": \"Left\",");  // cut short
  LogCapture log;
  ASSERT_TRUE(ks::store_fingerprint_name(app_, "0b", "Right").ok());
  // Nothing is salvaged from the cut-short text: the new map starts empty and holds only the name
  // being stored. The old name survives in the backup alone.
  EXPECT_EQ(read(file()), "{\n  \"0b\": \"Right\"\n}");
  auto backup = file();
  // The += operator appends to the file name itself, giving fingerprints.json.bak; /= would name
  // an entry below it.
  backup += ".bak";
  EXPECT_EQ(read(backup), "{\"0a\": \"Left\",");
  const auto warnings = log.messages("WARN", ks::kFingerprintNamesTarget);
  ASSERT_EQ(warnings.size(), 1u);
  // The warning opens with the parse error and closes with the backup's path, so the log alone
  // tells what was wrong and where the old content went.
  EXPECT_TRUE(warnings[0].starts_with("fingerprints.json のパースに失敗しました: ")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("; the file was moved to " + backup.string())) << warnings[0];
}

// Every damaged file is kept: a second one goes to .bak.1, never over the first one's .bak.
TEST_F(FingerprintNamesTest, EachDamagedFileIsKeptUnderItsOwnName) {
  std::filesystem::path backups[3] = {file(), file(), file()};
  backups[0] += ".bak";
  backups[1] += ".bak.1";
  backups[2] += ".bak.2";
  // Each round damages the good file the previous store left, so every store has to set a file
  // aside. In the second round .bak is taken and the file goes to .bak.1. Each new map starts
  // empty, which is why the last file holds only "third".
  for (const std::string damaged : {"first", "second", "third"}) {
    write(damaged);
    ASSERT_TRUE(ks::store_fingerprint_name(app_, "0a", damaged).ok()) << damaged;
  }
  EXPECT_EQ(read(backups[0]), "first");
  EXPECT_EQ(read(backups[1]), "second");
  EXPECT_EQ(read(backups[2]), "third");
  EXPECT_EQ(read(file()), "{\n  \"0a\": \"third\"\n}");
}

// A file that cannot be read says nothing about its content: the change fails with the read error and
// nothing is moved aside or written.
TEST_F(FingerprintNamesTest, AFileThatCannotBeReadIsNeitherSetAsideNorReplaced) {
  const std::string read_error = "fingerprints.json の読み込みに失敗しました: ";
  const auto data = shell_->app_data_dir();
  std::filesystem::create_directories(data);
  struct Case {
    std::string name;
    std::function<void()> make;    // puts the unreadable file in place
    std::function<void()> during;  // what holds while the change runs (and is undone after it)
    std::string error;
  };
  rlimit old_limit{};
  getrlimit(RLIMIT_NOFILE, &old_limit);
  // A dangling link gives ENOENT, the same error as having no file, yet it must not count as an
  // empty map: the link itself is there and a write would replace it.
  const std::vector<Case> cases = {
      {"a directory", [&] { std::filesystem::create_directory(file()); }, [] {}, read_error + std::strerror(EISDIR)},
      {"a link whose target is missing", [&] { std::filesystem::create_symlink(data / "gone.json", file()); }, [] {},
       read_error + std::strerror(ENOENT)},
      // The lock (on the data directory) takes the last descriptor allowed, so opening the names file fails.
      {"too many open files", [&] { write(R"({"0a": "Left"})"); },
       [&] {
         // The system hands out the lowest free descriptors, so these two opens find the next two
         // numbers. If they are 5 and 6, a limit of 6 allows numbers up to 5: the lock takes 5 and
         // the open of the names file has none left.
         const int first = ::open("/dev/null", O_RDONLY);
         const int second = ::open("/dev/null", O_RDONLY);
         ::close(first);
         ::close(second);
         rlimit low = old_limit;
         low.rlim_cur = static_cast<rlim_t>(second);
         ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
       },
       read_error + std::strerror(EMFILE)},
  };
  for (const auto& c : cases) {
    // Starting from an empty directory keeps the file of one case from showing up in the listing
    // of the next.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    c.make();
    // symlink_status does not follow the link, so the dangling one is seen as a link and not as
    // missing.
    const auto before = std::filesystem::symlink_status(file()).type();
    c.during();
    auto stored = ks::store_fingerprint_name(app_, "0b", "Right");
    // The limit is restored before any check, because listing the directory needs a descriptor and
    // a failing ASSERT would leave the process with the low limit. In the cases that never changed
    // it, this has no effect.
    setrlimit(RLIMIT_NOFILE, &old_limit);
    ASSERT_FALSE(stored.ok()) << c.name;
    EXPECT_EQ(stored.error(), c.error) << c.name;
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), before) << c.name;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data)) names.insert(entry.path().filename().string());
    EXPECT_FALSE(names.contains("fingerprints.json.bak")) << c.name;
    // The exact set also rules out a leftover temporary or lock file under some other name.
    EXPECT_EQ(names, std::set<std::string>{"fingerprints.json"}) << c.name << ": only the file";
  }
  // The last case's file is still in place after the loop, so its content can be compared too.
  EXPECT_EQ(read(file()), R"({"0a": "Left"})");
}

TEST_F(FingerprintNamesTest, AFailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(ks::store_fingerprint_name(app_, "0a", "Left").ok());
  const std::string before = read(file());
  // A file-size limit below the new text makes the write fail (root ignores permission bits).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // The existing file has 18 bytes and fits below 32, while a text with 100 x characters does not.
  // The write therefore breaks off on the new content only.
  small.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto stored = ks::store_fingerprint_name(app_, "0b", std::string(100, 'x'));
  // The limit holds for the whole process, so it is lifted before anything else writes a file.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "fingerprints.json の書き込みに失敗しました: File too large");
  EXPECT_EQ(read(file()), before);
}

// Every store reads the whole map, changes it and writes it back. If two stores could load the
// same map, the later write would drop the other's name, so the lock has to span reading and
// writing.
TEST_F(FingerprintNamesTest, ConcurrentStoresLoseNoName) {
  constexpr int kThreads = 8;
  constexpr int kNamesEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kNamesEach; ++i) {
        // The ids run from "0-0" to "7-11" without repeats, so 8 * 12 = 96 members must remain.
        const auto id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(ks::store_fingerprint_name(app_, id, "name " + id).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto names = ks::load_fingerprint_names(app_);
  ASSERT_TRUE(names.ok()) << names.error();
  EXPECT_EQ(names->size(), static_cast<std::size_t>(kThreads * kNamesEach));
  EXPECT_EQ((*names)["7-11"], "name 7-11");
}

}  // namespace
}  // namespace app_test
