// exit_app, write_frontend_log and save_binary_file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "app_test_support.h"
#include "corvyn/base64.h"

namespace app_test {
namespace {

// The log target under which frontend messages and save results are expected.
constexpr std::string_view kAppLog = "corvyn_key_manager_lib::app_log";

// Binary mode and a whole-buffer copy keep NUL bytes and line ends as they are on disk.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own shell with a fresh temporary root. The order of the fields matters: app_
// and dir_ are initialized from shell_, so it has to stay first.
class AppCommandsTest : public testing::Test {
 protected:
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
  std::filesystem::path dir_ = shell_->app_data_dir();

  // The shell creates only its root; the data directory below it has to be made before a test can
  // save into it.
  void SetUp() override { std::filesystem::create_directories(dir_); }

  // Sends a save through the dispatcher as the page would. A call without an answer comes back as
  // a default Answer, which is not resolved, so a check for success fails instead of reading an
  // empty optional.
  Answer save(const std::filesystem::path& path, const std::string& base64) {
    auto invocation = invoke(app_, "save_binary_file", {{"filePath", path.string()}, {"dataBase64", base64}});
    EXPECT_TRUE(invocation.handled);
    return invocation.answer.value_or(Answer{});
  }
};

TEST_F(AppCommandsTest, ExitAppLogsAsksTheShellAndAnswersNull) {
  // Has to exist before the call, because it shows only what is logged after its construction.
  LogCapture log;
  auto invocation = invoke(app_, "exit_app");
  ASSERT_TRUE(invocation.answer);
  EXPECT_TRUE(invocation.answer->resolved);
  EXPECT_TRUE(invocation.answer->value.is_null());
  EXPECT_EQ(shell_->exit_requests(), std::vector<int>{0});
  EXPECT_EQ(log.messages("INFO", "corvyn_key_manager_lib::commands"), std::vector<std::string>{"Exit requested from the app"});
}

// Only the lower-case names select ERROR and WARN. The upper-case ERROR and the empty level fall
// back to INFO together with info, and none of them is rejected.
TEST_F(AppCommandsTest, FrontendLogLevelsAreChosenCaseSensitively) {
  LogCapture log;
  for (auto [level, message] : std::vector<std::pair<std::string, std::string>>{
           {"error", "e"}, {"warn", "w"}, {"ERROR", "upper"}, {"info", "i"}, {"", "empty"}}) {
    auto invocation = invoke(app_, "write_frontend_log", {{"level", level}, {"message", message}});
    ASSERT_TRUE(invocation.answer);
    EXPECT_TRUE(invocation.answer->resolved);
    EXPECT_TRUE(invocation.answer->value.is_null());
  }
  EXPECT_EQ(log.messages("ERROR", kAppLog), std::vector<std::string>{"[frontend] e"});
  EXPECT_EQ(log.messages("WARN", kAppLog), std::vector<std::string>{"[frontend] w"});
  EXPECT_EQ(log.messages("INFO", kAppLog), (std::vector<std::string>{"[frontend] upper", "[frontend] i", "[frontend] empty"}));
}

// The limit is 2000 characters of the incoming message. Cutting first means that 2000 line feeds
// become 2000 bars of three characters each, 6000 in all; replacing first would leave only a third
// of them.
TEST_F(AppCommandsTest, FrontendLogCutsCharactersBeforeReplacingLineBreaks) {
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += "あ";  // three bytes each: the cut counts characters
  std::string expected_long;
  for (int i = 0; i < 2000; ++i) expected_long += "あ";
  std::string bars;
  for (int i = 0; i < 2000; ++i) bars += " | ";
  // A carriage return followed by a line feed counts as one break, while the reverse order counts
  // as two and gives two bars with two spaces between them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {long_text, expected_long},
      {std::string(2000, '\n'), bars},
      {"a\r\nb", "a | b"},
      {"a\n\rb", "a |  | b"},
      {"a\rb\nc", "a | b | c"},
  };
  for (const auto& [message, expected] : cases) {
    // A new capture for each case keeps the lines of earlier cases out of the comparison.
    LogCapture log;
    auto invocation = invoke(app_, "write_frontend_log", {{"level", "error"}, {"message", message}});
    ASSERT_TRUE(invocation.answer);
    EXPECT_EQ(log.messages("ERROR", kAppLog), std::vector<std::string>{"[frontend] " + expected});
  }
}

TEST_F(AppCommandsTest, FrontendLogWritesOutControlCharactersSoTheLogStaysText) {
  using namespace std::string_literals;
  // The s suffix is needed where the text holds a NUL: a plain literal would be converted only up
  // to that byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\0b"s, "a\\x00b"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      // C1 controls in UTF-8 (NEL, CSI) are written out; letters and the no-break space around them are not.
      {"x\u0085y\u009bz", "x\\u0085y\\u009bz"},
      {"caf\u00e9\u00a0\u00bf\u3042", "caf\u00e9\u00a0\u00bf\u3042"},
      {"line\r\n\0end"s, "line | \\x00end"},
  };
  for (const auto& [message, expected] : cases) {
    LogCapture log;
    auto invocation = invoke(app_, "write_frontend_log", {{"level", "warn"}, {"message", message}});
    ASSERT_TRUE(invocation.answer);
    EXPECT_EQ(log.messages("WARN", kAppLog), std::vector<std::string>{"[frontend] " + expected}) << expected;
  }
}

// The message is valid here, so the refusal comes from the level alone, and the call is answered
// without a partial log line.
TEST_F(AppCommandsTest, FrontendLogArgumentErrorLogsNothing) {
  LogCapture log;
  auto invocation = invoke(app_, "write_frontend_log", {{"level", 3}, {"message", "m"}});
  ASSERT_TRUE(invocation.answer);
  EXPECT_EQ(invocation.answer->error(),
            "invalid args `level` for command `write_frontend_log`: invalid type: integer `3`, expected a string");
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(AppCommandsTest, SaveBinaryFileWritesTheDecodedBytesAndLogsTheOperation) {
  LogCapture log;
  const auto path = dir_ / "certificate.png";
  // AAEC decodes to 00 01 02, and /w== to the single byte FF.
  auto answer = save(path, "AAEC/w==");
  EXPECT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  // The explicit length is needed because the first byte is NUL.
  EXPECT_EQ(read_file(path), std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(log.messages("INFO", kAppLog), std::vector<std::string>{"Save file succeeded"});

  // An empty text writes an empty file, replacing the old one.
  EXPECT_TRUE(save(path, "").resolved);
  EXPECT_EQ(read_file(path), "");
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Decoding has to succeed before the target is touched: after all the refused saves the old
// content is still there.
TEST_F(AppCommandsTest, SaveBinaryFileRefusesMalformedBase64AndKeepsTheFile) {
  const auto path = dir_ / "keep.bin";
  write_file(path, "previous");
  // In order: missing padding, a line feed, a space, non-zero leftover bits (R ends in 0001),
  // incomplete padding, the URL alphabet, too much padding and padding in front.
  for (const std::string bad : {"QQ", "QUJD\nREVG", "QUJD REVG", "QR==", "QQ=", "QUJD-_==", "Q===", "=QUJ"}) {
    LogCapture log;
    auto answer = save(path, bad);
    EXPECT_EQ(answer.error(), "ファイルのデータの形式が正しくありません。") << bad;
    EXPECT_EQ(log.messages("WARN", kAppLog),
              std::vector<std::string>{"Save file failed: ファイルのデータの形式が正しくありません。"});
  }
  EXPECT_EQ(read_file(path), "previous");
}

// The limit counts decoded bytes, since the base64 text of the accepted case is itself about a
// third longer than 32 MiB. Exactly 33,554,432 bytes pass; one more is refused and no file is
// created.
TEST_F(AppCommandsTest, SaveBinaryFileSizeLimitIs32MiB) {
  const auto path = dir_ / "big.bin";
  std::vector<std::uint8_t> data(33'554'432, 0x5a);
  EXPECT_TRUE(save(path, corvyn::base64_encode(data)).resolved);
  EXPECT_EQ(std::filesystem::file_size(path), data.size());

  const auto too_big = dir_ / "too_big.bin";
  data.push_back(0);
  EXPECT_EQ(save(too_big, corvyn::base64_encode(data)).error(), "ファイルが大きすぎます。");
  EXPECT_FALSE(std::filesystem::exists(too_big));
}

// The parent directory is not created on demand. The answer and the log line carry the same text,
// with the system's reason after the path.
TEST_F(AppCommandsTest, SaveBinaryFileIntoMissingDirectoryFailsWithThePathAsGiven) {
  LogCapture log;
  const std::string path = (dir_ / "missing" / "file.bin").string();
  auto answer = save(path, "AAEC");
  const std::string expected = "ファイルの保存に失敗しました (" + path + "): No such file or directory";
  EXPECT_EQ(answer.error(), expected);
  EXPECT_EQ(log.messages("WARN", kAppLog), std::vector<std::string>{"Save file failed: " + expected});
}

// SIGXFSZ would by default end the test process, so it is ignored and the write reports an error
// instead.
TEST_F(AppCommandsTest, FailedWriteLeavesTheExistingFileIntact) {
  const auto path = dir_ / "ledger-export.bin";
  write_file(path, "the user's previous file");
  // A file-size limit below the new content makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered, to 4096 bytes against 65536 to be written; the untouched hard
  // limit lets the old value be restored.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto answer = save(path, corvyn::base64_encode(std::vector<std::uint8_t>(64 * 1024, 1)));
  // The limit holds for the whole process, so it is lifted before the checks, where a failure
  // could no longer leave it in place.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);

  EXPECT_EQ(answer.error(), "ファイルの保存に失敗しました (" + path.string() + "): File too large");
  EXPECT_EQ(read_file(path), "the user's previous file");
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"ledger-export.bin"});
}

// A newly created file would get its mode from the umask, so this notices a replacement that does
// not carry over the owner-only mode.
TEST_F(AppCommandsTest, SaveBinaryFileKeepsTheModeOfAReplacedFile) {
  const auto path = dir_ / "private.bin";
  write_file(path, "x");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(save(path, "AAEC").resolved);
  // The mask leaves just the read, write and execute bits to compare.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace app_test
