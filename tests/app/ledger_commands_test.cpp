// The ledger's record, template and CSV commands through the dispatcher, on a data directory of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/scoped_time_zone.h"
#include "command_fixture.h"
#include "corvyn/date_time.h"
#include "ledger/key_store.h"

namespace app_test {
namespace {

namespace ledger = corvyn_key_manager_lib::ledger;
// Passed with a level to LogCapture::messages. The lists compared with it are exact, so one extra
// message at that level under this name fails a test.
constexpr std::string_view kAppLog = "corvyn_key_manager_lib::app_log";

// Opened in binary so that the byte-order mark and the CR LF line ends come through unchanged on
// any platform. A file that cannot be opened gives an empty string rather than an error, so a
// comparison with non-empty text is what shows that it exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A CSV reader as spreadsheet programs read: quoted cells may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  // A row is stored only when its CR LF is reached outside quotes. Text after the last CR LF is
  // dropped, so the row count checked by the export test also shows that the last line is ended.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // This has to be tested before the closing quote: in "a""b" the second quote mark is
      // followed by a third, so one quote mark goes into the cell and both are consumed, giving
      // a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // A moved-from string has no guaranteed content, so it is cleared before the next cell is
      // collected.
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The last cell of a row has no comma after it and is stored here instead. The extra step of
      // i skips the LF, which would otherwise begin the next row's first cell.
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else {
      // A CR or LF on its own lands here and stays part of the cell, so a file with bare LF line
      // ends would come out with no rows at all.
      cell += c;
    }
  }
  return rows;
}

// Runs each test with the process clock fixed, so the times that commands stamp on records and
// templates can be compared as text. Tests put JSON files into the shell's data directory with
// write_data, send commands through call, and then check the answer, the file bytes and the log.
class LedgerCommandsTest : public CommandTest {
 protected:
  void SetUp() override { corvyn::set_process_wall_clock(clock_); }
  // The clock belongs to the whole process, so it is taken out again here; otherwise it would stay
  // in place for tests that run later in the same program.
  void TearDown() override { corvyn::set_process_wall_clock(nullptr); }

  std::filesystem::path data(const std::string& name) const { return shell_->app_data_dir() / name; }
  // Creates the directory first because an ofstream does not. An existing file is replaced, and
  // the temporary stream closes at the end of its statement, so the text is on disk before the
  // next command reads it.
  void write_data(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(shell_->app_data_dir());
    std::ofstream(data(name), std::ios::binary) << text;
  }

  // 2026-04-01 03:00 UTC. Edits and template saves therefore carry "2026-04-01T03:00:00+00:00" as
  // their updatedAt.
  std::shared_ptr<corvyn::FixedWallClock> clock_ = std::make_shared<corvyn::FixedWallClock>(
      std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(4), std::chrono::day(1))) +
      std::chrono::hours(3));
};

// The suffix brings its own leading space: the label "Dept" of an archived field becomes "Dept
// (削除済み)".
Json csv_labels() { return {{"yes", "はい"}, {"no", "いいえ"}, {"archivedSuffix", " (削除済み)"}}; }

// The export takes ten titles; the eleventh entry exists only so that a list that is too long can
// be sent. count must not go above 11, or the copy would run past the end of the list. One title
// begins with a minus sign and one holds a comma, to exercise the quoting of the title line.
Json headers(std::size_t count = 10) {
  const std::vector<std::string> all{"-別名", "機種名", "AAGUID", "種,類", "色", "タグ", "メモ", "登録日時", "最終接続日時", "更新日時", "余分"};
  return std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// Checks the export twice: against a golden file for the exact bytes, then through parse_csv for
// what a reader gets out of each cell. The ten fixed columns are followed by one for each of the
// four template fields.
TEST_F(LedgerCommandsTest, CsvExportIsByteForByteInTokyoTimeAndReadsBackCellForCell) {
  // The exported times are local ones, so the zone is fixed; otherwise the expected text would
  // depend on the machine running the test.
  corvyn::ScopedTimeZone tokyo("Asia/Tokyo");
  // The archived field stands first here but is expected in the last column, after the three
  // fields still in use.
  write_data("ledger_template.json", R"({"fields":[
    {"id":"dept","label":"Dept","fieldType":"text","archived":true},
    {"id":"num","label":"Number","fieldType":"number"},
    {"id":"chk","label":"Check","fieldType":"checkbox"},
    {"id":"txt","label":"-Label","fieldType":"text"}]})");
  // The literal needs its own delimiter because "=SUM(A1)" contains a closing bracket followed by
  // a quote mark, which would end a plain raw string. The records mix cells that begin with =, +,
  // -, @ or a tab with custom values whose JSON type does not fit their field, such as an array in
  // a text field.
  write_data("keys.json", R"json({"version":1,"keys":[
    {"id":"1","credentialId":"aa","protocol":"ctap2","rpId":"rp","nickname":"=SUM(A1)","colorTag":"+#fff",
     "memo":"line1\nline2 \"q\"","tags":["a","b"],"productName":"Model, X","aaguid":"-aaguid",
     "registeredAt":"2026-04-01T00:30:00+00:00","lastConnectedAt":"2026-04-01T09:30:00.5+09:00",
     "customFields":{"num":5.0,"chk":true,"txt":"=1+1","dept":"Sales"}},
    {"id":"2","credentialId":"bb","protocol":"U2F","rpId":"rp","nickname":"@x","colorTag":"","memo":"\tx","tags":[],
     "productName":"","aaguid":"","registeredAt":"not a time","lastConnectedAt":"2026-01-01T00:00:00Z",
     "updatedAt":"2026-12-31T15:00:00Z","customFields":{"num":2.5,"chk":"TRUE","txt":[1,"a"],"dept":-3}},
    {"id":"3","credentialId":"cc","protocol":"u2f","rpId":"rp","nickname":"n3","colorTag":"#000000","memo":"","tags":[],
     "productName":"","aaguid":"","registeredAt":"2026-04-01T00:30:00Z","lastConnectedAt":"2026-04-01T00:30:00Z",
     "customFields":{"num":1e16,"chk":false,"txt":null,"dept":1e15}}]})json");
  const auto path = shell_->app_data_dir() / "out" / "ledger.csv";
  // The export does not create a missing directory. Having one of its own also lets the last check
  // count the files in it.
  std::filesystem::create_directories(path.parent_path());
  LogCapture log;
  auto answer = call("export_ledger_csv", {{"filePath", path.string()}, {"headers", headers()}, {"labels", csv_labels()}});
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  // The answer counts the records, not the title line, so it is one less than the rows read back
  // below.
  EXPECT_EQ(answer.value, 3);
  const std::string expected = read_file(std::string(CORVYN_APP_GOLDEN_DIR) + "/ledger.csv");
  const std::string written = read_file(path);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(log.messages("INFO", kAppLog), std::vector<std::string>{"Export ledger CSV succeeded"});

  // The three bytes of the UTF-8 byte-order mark. They are cut off before parsing, or they would
  // become part of the first title.
  ASSERT_TRUE(written.starts_with("\xEF\xBB\xBF"));
  const auto rows = parse_csv(std::string_view(written).substr(3));
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 14u);
  EXPECT_EQ(rows[0][3], "種,類");
  EXPECT_EQ(rows[0][13], "Dept (削除済み)");
  // A cell that a spreadsheet would take for a formula gets an apostrophe in front.
  EXPECT_EQ(rows[1][0], "'=SUM(A1)");
  EXPECT_EQ(rows[1][1], "Model, X");
  EXPECT_EQ(rows[1][6], "line1\nline2 \"q\"");
  // 00:30 UTC is 09:30 in Tokyo, nine hours ahead.
  EXPECT_EQ(rows[1][7], "2026-04-01 09:30:00");
  // The second record's registeredAt is "not a time": text that cannot be read as a time leaves
  // the cell empty and does not stop the export.
  EXPECT_EQ(rows[2][7], "");
  // 15:00 UTC on 31 December plus nine hours is midnight of the next year, so the date has to move
  // along with the hour.
  EXPECT_EQ(rows[2][9], "2027-01-01 00:00:00");
  // An array stored in a text field is written as compact JSON; its comma and quote marks survive
  // because the cell is quoted.
  EXPECT_EQ(rows[2][12], "[1,\"a\"]");
  EXPECT_EQ(rows[3][3], "U2F");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(LedgerCommandsTest, CsvExportRefusalsWriteNothing) {
  const auto path = shell_->app_data_dir() / "ledger.csv";
  // One below and one above the ten titles required.
  for (std::size_t count : {9u, 11u}) {
    auto answer = call("export_ledger_csv", {{"filePath", path.string()}, {"headers", headers(count)}, {"labels", csv_labels()}});
    EXPECT_EQ(answer.error(), "CSV の見出しの数が正しくありません (10 列必要です)") << count;
  }
  // The number of titles is checked before the file is opened for writing, so a refusal leaves
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  auto missing_label = call("export_ledger_csv", {{"filePath", path.string()}, {"headers", headers()},
                                                  {"labels", {{"yes", "y"}, {"no", "n"}}}});
  EXPECT_EQ(missing_label.error(), "invalid args `labels` for command `export_ledger_csv`: missing field `archivedSuffix`");
  // The directory "none" does not exist and is not created for the caller. Only the start of the
  // message is compared, since what follows in the brackets is the detail of the failure.
  auto no_dir = call("export_ledger_csv", {{"filePath", (shell_->app_data_dir() / "none" / "x.csv").string()},
                                           {"headers", headers()}, {"labels", csv_labels()}});
  EXPECT_TRUE(no_dir.error().starts_with("CSV ファイルの保存に失敗しました (")) << no_dir.error();

  // An empty ledger: the byte-order mark and the title line.
  auto empty = call("export_ledger_csv", {{"filePath", path.string()}, {"headers", headers()}, {"labels", csv_labels()}});
  ASSERT_TRUE(empty.resolved) << empty.value.dump();
  EXPECT_EQ(empty.value, 0);
  // The title with a comma is quoted, while "-別名" gets no apostrophe. With no template there are
  // no columns after the ten fixed ones.
  EXPECT_EQ(read_file(path), "\xEF\xBB\xBF-別名,機種名,AAGUID,\"種,類\",色,タグ,メモ,登録日時,最終接続日時,更新日時\r\n");
}

// Without keys.json, listing gives an empty array and deleting answers false, but an edit is an
// error because there is no record to return. None of the three creates the file.
TEST_F(LedgerCommandsTest, RecordCommandsOnAMissingLedger) {
  EXPECT_EQ(call("get_registered_keys").value, Json::array());
  auto removed = call("delete_registered_key", {{"id", "x"}});
  ASSERT_TRUE(removed.resolved);
  EXPECT_EQ(removed.value, false);
  auto updated = call("update_key_memo", {{"id", "x"}, {"nickname", "n"}, {"colorTag", "c"}, {"memo", ""}, {"tags", Json::array()}});
  EXPECT_EQ(updated.error(), "指定されたキーが見つかりません。");
  EXPECT_FALSE(std::filesystem::exists(data("keys.json")));
}

TEST_F(LedgerCommandsTest, UpdateAndDeleteChangeOnlyWhatTheyOwn) {
  write_data("ledger_template.json", R"({"fields":[{"id":"n","label":"N","fieldType":"number","required":true},
                                                 {"id":"old","label":"Old","fieldType":"text","archived":true}]})");
  // Two records share the id "b", so that the deletion below can show that both go. None of them
  // names a protocol, which is read as "ctap2".
  write_data("keys.json", R"({"version":1,"keys":[
    {"id":"a","credentialId":"01","rpId":"rp","nickname":"A","colorTag":"#111111","memo":"m","tags":[],"productName":"p",
     "aaguid":"g","registeredAt":"r","lastConnectedAt":"l","customFields":{"n":1.0,"old":"kept"}},
    {"id":"b","credentialId":"02","rpId":"rp","nickname":"B","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"r","lastConnectedAt":"l"},
    {"id":"b","credentialId":"03","rpId":"rp","nickname":"B2","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"r","lastConnectedAt":"l"}]})");
  const auto before = read_file(data("keys.json"));
  LogCapture log;
  Json edit = {{"id", "a"}, {"nickname", ""}, {"colorTag", "#222222"}, {"memo", " new "}, {"tags", {"x", "y"}}};
  edit["customFields"] = {{"n", "abc"}};
  // "abc" is no number for field "n". The whole edit is refused, including the nickname, colour
  // and memo, which would have been acceptable.
  auto refused = call("update_key_memo", edit);
  EXPECT_EQ(refused.error(), "TEMPLATE_INVALID: 「N」には数値を入力してください。");
  EXPECT_EQ(read_file(data("keys.json")), before);

  // The text " 7 " is trimmed and stored as the number 7.0. The value sent for the archived field
  // "old" is ignored, and the stored "kept" stays.
  edit["customFields"] = {{"n", " 7 "}, {"old", "dropped"}};
  auto updated = call("update_key_memo", edit);
  ASSERT_TRUE(updated.resolved) << updated.value.dump();
  // Compared as text so that the order of the members and the form of the number count too. The
  // answer shows the protocol filled in and updatedAt taken from the fixed clock.
  EXPECT_EQ(updated.value.dump(),
            R"({"id":"a","credentialId":"01","protocol":"ctap2","rpId":"rp","nickname":"","colorTag":"#222222","memo":" new ",)"
            R"("tags":["x","y"],"productName":"p","aaguid":"g","registeredAt":"r","lastConnectedAt":"l",)"
            R"("updatedAt":"2026-04-01T03:00:00+00:00","customFields":{"n":7.0,"old":"kept"}})");
  // Without customFields the values stay and the template is not read.
  std::filesystem::remove(data("ledger_template.json"));
  // A template that does not parse would make this edit fail if it were read.
  write_data("ledger_template.json", "broken");
  edit.erase("customFields");
  auto plain = call("update_key_memo", edit);
  ASSERT_TRUE(plain.resolved) << plain.value.dump();
  EXPECT_EQ(plain.value["customFields"]["n"], 7.0);

  auto removed = call("delete_registered_key", {{"id", "b"}});
  ASSERT_TRUE(removed.resolved);
  // One call removes both records with the id "b"; the list read next holds only "a".
  EXPECT_EQ(removed.value, true);
  const auto listed = call("get_registered_keys").value;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "a");
  // The refused edit appears only among the warnings, and listing the keys adds no INFO message.
  EXPECT_EQ(log.messages("INFO", kAppLog),
            (std::vector<std::string>{"Update key details succeeded", "Update key details succeeded", "Delete key from ledger succeeded"}));
  EXPECT_EQ(log.messages("WARN", kAppLog),
            std::vector<std::string>{"Update key details failed: TEMPLATE_INVALID: 「N」には数値を入力してください。"});

  write_data("keys.json", "{");
  // A second capture, so that the warning from the refused edit is not in the list compared below.
  LogCapture load_log;
  auto unreadable = call("get_registered_keys");
  EXPECT_TRUE(unreadable.error().starts_with("keys.json のパースに失敗しました: ")) << unreadable.error();
  EXPECT_EQ(load_log.messages("WARN", kAppLog), std::vector<std::string>{"Load key ledger failed: " + unreadable.error()});
}

// upsert_into would match on the credential id as well and replace the first record. An edit has
// to go by id alone, so changing "b" must leave "a" as it was.
TEST_F(LedgerCommandsTest, AnEditChangesTheRecordItNamesEvenWhenAnotherSharesItsCredentialId) {
  write_data("keys.json", R"({"version":1,"keys":[
    {"id":"a","credentialId":"01","rpId":"rp","nickname":"A","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"r","lastConnectedAt":"l"},
    {"id":"b","credentialId":"01","rpId":"rp","nickname":"B","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"r","lastConnectedAt":"l"}]})");
  auto updated = call("update_key_memo", {{"id", "b"}, {"nickname", "B2"}, {"colorTag", ""}, {"memo", ""}, {"tags", Json::array()}});
  ASSERT_TRUE(updated.resolved) << updated.value.dump();
  const auto listed = call("get_registered_keys").value;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["nickname"], "A");
  EXPECT_EQ(listed[1]["nickname"], "B2");
}

// Two windows read the same record; the first saves a memo, the second saves a nickname on its older copy.
TEST_F(LedgerCommandsTest, AnEditOnAnOlderCopyIsRefusedAndLeavesTheOtherWindowsEdit) {
  write_data("keys.json", R"({"version":1,"keys":[
    {"id":"a","credentialId":"01","rpId":"rp","nickname":"A","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"2026-03-01T00:00:00Z","lastConnectedAt":"l"}]})");
  // A copy taken before any edit. It keeps the old version when the file changes, which is what
  // makes the later edit stale.
  const auto read_copy = call("get_registered_keys").value[0];
  // Sends the version the caller last saw: updatedAt if the copy has one, otherwise registeredAt.
  // The copy read first gives 2026-03-01T00:00:00Z; after the first edit a fresh copy gives
  // 2026-04-01T03:00:00+00:00.
  auto edit = [&](const Json& copy, const std::string& nickname, const std::string& memo) {
    return call("update_key_memo", {{"id", "a"}, {"nickname", nickname}, {"colorTag", ""}, {"memo", memo},
                                    {"tags", Json::array()}, {"recordVersion", copy.value("updatedAt", copy["registeredAt"])}});
  };
  auto first = edit(read_copy, "A", "in the safe");
  ASSERT_TRUE(first.resolved) << first.value.dump();
  const auto after_first = read_file(data("keys.json"));

  LogCapture log;
  // The copy still offers the registration time, but the stored record now has an updatedAt, so
  // the two differ and nothing is written. Its empty memo would have wiped the other window's
  // text.
  auto stale = edit(read_copy, "Renamed", "");
  EXPECT_EQ(stale.error(), "RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。");
  EXPECT_EQ(read_file(data("keys.json")), after_first);
  EXPECT_EQ(log.messages("WARN", kAppLog), std::vector<std::string>{"Update key details failed: " + stale.error()});

  // Once re-read, the same change goes through on top of the other window's memo.
  const auto fresh_copy = call("get_registered_keys").value[0];
  // An edit replaces the memo along with the nickname, so the memo just read has to be sent back
  // for it to survive.
  auto second = edit(fresh_copy, "Renamed", fresh_copy["memo"].get<std::string>());
  ASSERT_TRUE(second.resolved) << second.value.dump();
  const auto stored = call("get_registered_keys").value[0];
  EXPECT_EQ(stored["nickname"], "Renamed");
  EXPECT_EQ(stored["memo"], "in the safe");
}

TEST_F(LedgerCommandsTest, TheVersionComparedIsTheEditTimeElseTheRegistrationTime) {
  write_data("keys.json", R"({"version":1,"keys":[
    {"id":"new","credentialId":"01","rpId":"rp","nickname":"N","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"2026-03-01T00:00:00Z","lastConnectedAt":"l"},
    {"id":"edited","credentialId":"02","rpId":"rp","nickname":"E","colorTag":"","memo":"","tags":[],"productName":"",
     "aaguid":"","registeredAt":"2026-03-01T00:00:00Z","lastConnectedAt":"l","updatedAt":"2026-03-02T00:00:00Z"}]})");
  struct Case {
    std::string id;
    Json version;  // the recordVersion member; a discarded value leaves it out
    bool written;
  };
  // Versions are compared as text, not as points in time. A missing or null version skips the
  // check, but an empty string is a version like any other and does not match.
  const std::vector<Case> cases{
      {"new", "2026-03-01T00:00:00Z", true},
      {"edited", "2026-03-02T00:00:00Z", true},
      {"edited", "2026-03-01T00:00:00Z", false},  // its registration time, though it was edited since
      {"new", "2026-03-01T09:00:00+09:00", false},  // the same instant written otherwise is another copy
      {"edited", "", false},
      {"edited", Json(Json::value_t::discarded), true},  // callers that send no version write as before
      {"edited", nullptr, true},
  };
  for (const auto& c : cases) {
    // Read anew for each case, both to show that a refusal changes no byte and to put the records
    // back after a successful edit.
    const auto before = read_file(data("keys.json"));
    Json args = {{"id", c.id}, {"nickname", "X"}, {"colorTag", ""}, {"memo", ""}, {"tags", Json::array()}};
    // A discarded value is only a marker in this table and cannot be sent as JSON, so the member
    // is left out instead.
    if (!c.version.is_discarded()) args["recordVersion"] = c.version;
    auto answer = call("update_key_memo", args);
    if (c.written) {
      EXPECT_TRUE(answer.resolved) << c.id << " " << c.version.dump() << ": " << answer.value.dump();
      EXPECT_NE(read_file(data("keys.json")), before) << c.id << " " << c.version.dump();
      // Restore the fixture's versions for the next case.
      write_data("keys.json", before);
    } else {
      EXPECT_EQ(answer.error(), "RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。") << c.id << " " << c.version.dump();
      EXPECT_EQ(read_file(data("keys.json")), before) << c.id << " " << c.version.dump();
    }
  }
  // A version of the wrong type is refused while the arguments are decoded, unlike null, which
  // counts as no version.
  auto wrong_type = call("update_key_memo", {{"id", "new"}, {"nickname", "X"}, {"colorTag", ""}, {"memo", ""},
                                             {"tags", Json::array()}, {"recordVersion", 5}});
  EXPECT_TRUE(wrong_type.error().starts_with("invalid args `recordVersion` for command `update_key_memo`")) << wrong_type.error();
}

TEST_F(LedgerCommandsTest, TemplateCommands) {
  auto first = call("get_ledger_template");
  EXPECT_EQ(first.value.dump(), R"({"version":0,"updatedAt":null,"fields":[]})");
  EXPECT_FALSE(std::filesystem::exists(data("ledger_template.json")));

  Json field = {{"id", "f1"}, {"label", " 数量 "}, {"fieldType", "number"}, {"defaultValue", "5"}, {"min", 1}};
  // The version sent, 40, is ignored: the command counts up from the stored one, so the first save
  // turns 0 into 1.
  auto saved = call("save_ledger_template", {{"template", {{"version", 40}, {"fields", {field}}}}});
  ASSERT_TRUE(saved.resolved) << saved.value.dump();
  EXPECT_EQ(saved.value["version"], 1);
  EXPECT_EQ(saved.value["updatedAt"], "2026-04-01T03:00:00+00:00");
  // Shows what saving does to the input: the label is trimmed, the default "5" becomes the number
  // 5.0, min becomes 1.0, and members that were not sent are written with their defaults.
  EXPECT_EQ(read_file(data("ledger_template.json")),
            "{\n  \"version\": 1,\n  \"updatedAt\": \"2026-04-01T03:00:00+00:00\",\n  \"fields\": [\n    {\n"
            "      \"id\": \"f1\",\n      \"label\": \"数量\",\n      \"fieldType\": \"number\",\n      \"required\": false,\n"
            "      \"defaultValue\": 5.0,\n      \"options\": [],\n      \"min\": 1.0,\n      \"max\": null,\n"
            "      \"maxLength\": null,\n      \"archived\": false\n    }\n  ]\n}");

  auto unknown = call("save_ledger_template",
                      {{"template", {{"fields", {{{"id", "x"}, {"label", "X"}, {"fieldType", "colour"}}}}}}});
  EXPECT_EQ(unknown.error(),
            "invalid args `template` for command `save_ledger_template`: unknown variant `colour`, expected one of `text`, "
            "`multilineText`, `number`, `date`, `select`, `checkbox`");
  // Leaving a field out of the list does not delete it. "f1" stays in the template marked as
  // archived, so values stored under it still have a definition. The version goes from 1 to 2, so
  // the refused save before it did not count.
  auto retire = call("save_ledger_template", {{"template", {{"fields", Json::array()}}}});
  ASSERT_TRUE(retire.resolved);
  EXPECT_EQ(retire.value["version"], 2);
  EXPECT_EQ(retire.value["fields"][0]["archived"], true);
  // "f1" is archived but still known as a number field, so its id cannot come back with another
  // type.
  auto changed_type = call("save_ledger_template",
                           {{"template", {{"fields", {{{"id", "f1"}, {"label", "Q"}, {"fieldType", "text"}}}}}}});
  EXPECT_EQ(changed_type.error(), "TEMPLATE_INVALID: 項目「Q」の種類は変更できません。");
  // The refused change left the stored version at 2.
  EXPECT_EQ(call("get_ledger_template").value["version"], 2);
}

}  // namespace
}  // namespace app_test
