// keys.json and ledger_template.json: the bytes written, the reading rules, and the number text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "app_test_support.h"
#include "ledger/key_store.h"
#include "ledger/ledger_json_text.h"
#include "ledger/ledger_template.h"

namespace app_test {
namespace {

namespace ledger = corvyn_key_manager_lib::ledger;

// Read in binary so that the comparison is byte for byte. A missing golden file gives an empty
// string, which the readers refuse as JSON, so the test fails rather than passing on nothing.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVYN_APP_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LedgerNumberText, ShortestRoundTripWithAFractionAndExponentsOnlyAtTheEnds) {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs around the limits matter most: 9999999999999998.0 is still written out while 1e16
  // takes an exponent, and 0.00001 is written out while 1e-6 is not. Whole numbers keep ".0", so
  // they read back as floating-point numbers and not as integers.
  const Case cases[] = {
      {5.0, "5.0"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {123.456, "123.456"},
      {12345678.9, "12345678.9"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {-2.5e-7, "-2.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {HUGE_VAL, "null"},
  };
  for (const auto& c : cases) {
    const auto text = ledger::ledger_double_text(c.value);
    // The text is compared as well because -0.0 and 0.0 are equal as numbers; reading the value
    // back would not notice a lost sign.
    EXPECT_EQ(text, c.text) << c.text;
    // NaN and infinity have no JSON number and become null, so there is nothing to read back.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text << " does not read back";
    }
  }
  // The plain form drops the ".0" of whole numbers and writes 1e20 and 1e-7 out in digits, where
  // the ledger form would use an exponent.
  const Case plain[] = {{5, "5"}, {2.5, "2.5"}, {-3, "-3"}, {1e20, "100000000000000000000"}, {1e-7, "0.0000001"}};
  for (const auto& c : plain) EXPECT_EQ(ledger::plain_decimal_text(c.value), c.text);
}

// Reads the golden file, checks the records, and writes them again. Equal bytes at the end show
// that neither the reader nor the writer loses or reorders something.
TEST(LedgerFiles, KeysJsonIsWrittenByteForByteAndReadsBackToTheSameRecords) {
  const std::string text = golden("keys.json");
  auto records = ledger::read_key_store_text(text);
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 2u);
  const auto& first = (*records)[0];
  // The escapes in the file have to arrive as real characters: quote mark, backslash and tab here,
  // and control characters down to 0x01 in the memo.
  EXPECT_EQ(first.nickname, "営業部 \"A\"\\鍵\t1");
  EXPECT_EQ(first.memo, "一行目\n二行目\r\b\f\x01\x1f/");
  EXPECT_EQ(first.custom_fields.at("b"), corvyn::Json(5.0));
  // The JSON library treats 5 and 5.0 as equal, so the line above would accept an integer too. The
  // type is checked on its own because an integer would be written back without its ".0".
  EXPECT_TRUE(first.custom_fields.at("b").is_number_float());
  EXPECT_EQ(first.custom_fields.at("a"), corvyn::Json(1e16));
  EXPECT_TRUE(first.custom_fields.at("f").is_null());
  EXPECT_EQ(first.updated_at, "2026-04-03T00:00:00+00:00");
  // The second record has neither an edit time nor custom values; the compact text below shows
  // that both members are then left out rather than written as null or an empty object.
  EXPECT_FALSE((*records)[1].updated_at.has_value());
  EXPECT_TRUE((*records)[1].custom_fields.empty());

  EXPECT_EQ(ledger::serialize_key_store(*records), text);

  // The compact form of the replies and backups: same members, same number text, no white space.
  std::string compact;
  ledger::write_key_records({(*records)[1]}, compact);
  EXPECT_EQ(compact,
            R"([{"id":"u2f-1","credentialId":"00ff","protocol":"u2f","rpId":"keys.keystead.corvyn.app","nickname":"",)"
            R"("colorTag":"","memo":"","tags":[],"productName":"","aaguid":"","registeredAt":"2026-04-01T00:30:00+00:00",)"
            R"("lastConnectedAt":"2026-04-01T00:30:00+00:00"}])");
  // Emptied so that the search below sees only the text of the next call.
  compact.clear();
  ledger::write_key_records({first}, compact);
  // 1e16 and 1e-6 are written with an exponent but 1e15 and 0.00001 are not, the same limits as in
  // the number test above.
  EXPECT_NE(compact.find(R"("customFields":{"a":1e16,"b":5.0,"c":1e-6,"d":0.00001,"e":1000000000000000.0,"f":null,)"),
            std::string::npos)
      << compact;
}

// Reading a template takes two steps: parse_json_strict turns the text into JSON, and
// read_ledger_template checks it and fills the structure. The result is then written in the file
// form and in the compact form of the replies.
TEST(LedgerFiles, TemplateIsWrittenByteForByteInBothForms) {
  const std::string text = golden("ledger_template.json");
  auto parsed = corvyn::parse_json_strict(text);
  ASSERT_TRUE(parsed) << parsed.error();
  auto read = ledger::read_ledger_template(*parsed);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->fields.size(), 3u);
  EXPECT_EQ(read->fields[0].min, 5.0);
  EXPECT_EQ(read->fields[0].field_type, ledger::CustomFieldType::Number);
  EXPECT_EQ(read->fields[1].options, (std::vector<std::string>{"営業", "b"}));
  EXPECT_EQ(read->fields[2].max_length, 2000u);
  EXPECT_EQ(ledger::ledger_template_file_text(*read), text);
  // A template without an edit time writes "updatedAt":null, whereas a key record leaves the
  // member out.
  EXPECT_EQ(ledger::ledger_template_to_json(ledger::LedgerTemplate{}), R"({"version":0,"updatedAt":null,"fields":[]})");
  const auto compact = ledger::ledger_template_to_json(*read);
  // Only the start is compared. The default value shows that numbers in a template use the same
  // exponent form as those in the records.
  EXPECT_TRUE(compact.starts_with(
            R"({"version":3,"updatedAt":null,"fields":[{"id":"asset","label":"資産番号 \"No\"","fieldType":"number",)"
            R"("required":true,"defaultValue":1e-6,)"))
      << compact;
}

TEST(LedgerFiles, KeysJsonReadingRules) {
  // The required members of a record apart from id, which file_with adds. The protocol is left out
  // on purpose, so the cases can add it and the check at the end can see its default.
  const std::string record_members =
      R"("credentialId":"ab","rpId":"rp","nickname":"n","colorTag":"#000000","memo":"","tags":[],"productName":"p",)"
      R"("aaguid":"","registeredAt":"t","lastConnectedAt":"t")";
  // extra goes in after the last member, so it has to begin with a comma. Repeating a member here
  // is how the duplicate cases are made.
  auto file_with = [&](const std::string& extra) {
    return R"({"version":1,"keys":[{"id":"r",)" + record_members + extra + "}]}";
  };
  // An error of "?" means that reading must fail but the message is not compared.
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: read
  };
  // null is accepted for updatedAt but refused for protocol and customFields, which may be left
  // out but not be null. 4294967296 is one more than the largest 32-bit unsigned number. Arrays
  // are accepted in place of objects, with the members in their fixed order.
  const std::vector<Case> cases = {
      {"plain record", file_with(""), ""},
      {"version 0 and 7 are read", R"({"version":7,"keys":[]})", ""},
      {"white space around", " \n{\"version\":0,\"keys\":[]}\r\n\t", ""},
      {"version out of u32", R"({"version":4294967296,"keys":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative version", R"({"version":-1,"keys":[]})", "invalid value: integer `-1`, expected u32"},
      {"no version", R"({"keys":[]})", "missing field `version`"},
      {"no keys", R"({"version":1})", "missing field `keys`"},
      {"a member twice", R"({"version":1,"version":1,"keys":[]})", "duplicate member \"version\""},
      {"a record member twice", file_with(R"(,"memo":"again")"), "duplicate member \"memo\""},
      {"customFields null", file_with(R"(,"customFields":null)"), "invalid type: null, expected a map"},
      {"customFields not an object", file_with(R"(,"customFields":[])"), "invalid type: sequence, expected a map"},
      {"updatedAt null", file_with(R"(,"updatedAt":null)"), ""},
      {"protocol null", file_with(R"(,"protocol":null)"), "invalid type: null, expected a string"},
      {"unknown members", file_with(R"(,"colour":"red")"), ""},
      {"something after the value", R"({"version":1,"keys":[]} x)", "?"},
      {"empty file", "", "?"},
      {"record not an object", R"({"version":1,"keys":[5]})",
       "invalid type: integer `5`, expected struct RegisteredKeyRecord"},
      {"file as an array", R"([1,[]])", ""},
      {"record as a short array", R"([1,[["r","ab"]]])",
       "invalid length 2, expected struct RegisteredKeyRecord with 14 elements"},
      {"file as a long array", R"([1,[],3])", "invalid length 3, expected struct KeyStoreFile with 2 elements"},
      {"missing required member", R"({"version":1,"keys":[{"id":"r"}]})", "missing field `credentialId`"},
  };
  for (const auto& c : cases) {
    auto records = ledger::read_key_store_text(c.text);
    if (c.error.empty()) {
      // The text after << is only evaluated when the check fails, so error() is not called on a
      // result that holds records.
      EXPECT_TRUE(records) << c.name << ": " << records.error();
    } else {
      ASSERT_FALSE(records) << c.name;
      if (c.error != "?") {
        // Looks for the expected text anywhere in the message, so the message may hold more than
        // the part given in the table.
        EXPECT_NE(records.error().find(c.error), std::string::npos) << c.name << ": " << records.error();
      }
    }
  }

  // Array form: the trailing optional members left off, and null read as absent.
  auto array_form = ledger::read_key_store_text(
      R"([1,[["r","ab","u2f","rp","n","#000000","m",["t"],"p","","t1","t2",null]]])");
  // Thirteen of the fourteen elements are given: the null stands for updatedAt and customFields is
  // left off the end. The array of two in the table fails because required members are missing
  // from it.
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ((*array_form)[0].protocol, "u2f");
  EXPECT_EQ((*array_form)[0].last_connected_at, "t2");
  EXPECT_FALSE((*array_form)[0].updated_at.has_value());

  auto defaults = ledger::read_key_store_text(file_with(R"(,"updatedAt":null,"extra":1)"));
  ASSERT_TRUE(defaults);
  // A record that names no protocol is read as "ctap2".
  EXPECT_EQ((*defaults)[0].protocol, "ctap2");
  const auto written = ledger::serialize_key_store(*defaults);
  // An unknown member is accepted when reading but not kept: once the ledger is written again,
  // "extra" is gone. The null updatedAt is dropped as well.
  EXPECT_EQ(written.find("updatedAt"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("customFields"), std::string::npos);
}

TEST(LedgerFiles, TemplateReadingRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The members of the template itself may all be left out. A field needs id, label and fieldType,
  // and a number has to be a JSON number: the text "1" is refused as min.
  const std::vector<Case> cases = {
      {"empty object is the default", "{}", ""},
      {"minimal field", R"({"fields":[{"id":"a","label":"A","fieldType":"date"}]})", ""},
      {"unknown field type", R"({"fields":[{"id":"a","label":"A","fieldType":"colour"}]})",
       "unknown variant `colour`, expected one of `text`, `multilineText`, `number`, `date`, `select`, `checkbox`"},
      {"field without id", R"({"fields":[{"label":"A","fieldType":"text"}]})", "missing field `id`"},
      {"maxLength past u32", R"({"fields":[{"id":"a","label":"A","fieldType":"text","maxLength":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"min as text", R"({"fields":[{"id":"a","label":"A","fieldType":"number","min":"1"}]})",
       "invalid type: string \"1\", expected f64"},
      {"version past u32", R"({"version":4294967296})", "expected u32"},
  };
  for (const auto& c : cases) {
    auto parsed = corvyn::parse_json_strict(c.text);
    // The text has to parse first, so an error further down comes from read_ledger_template and
    // not from the JSON parser.
    ASSERT_TRUE(parsed) << c.name;
    auto read = ledger::read_ledger_template(*parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
  }
  // min is given as the integer 5 and checked at the end as 5.0 in the written text.
  auto parsed = corvyn::parse_json_strict(R"({"fields":[{"id":"a","label":"A","fieldType":"number","min":5}]})");
  auto read = ledger::read_ledger_template(*parsed);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 0u);
  EXPECT_FALSE(read->updated_at.has_value());
  EXPECT_FALSE(read->fields[0].required);
  EXPECT_TRUE(read->fields[0].default_value.is_null());
  // An integer bound is a double from then on.
  EXPECT_NE(ledger::ledger_template_to_json(*read).find(R"("min":5.0,)"), std::string::npos);
}

// Separates a missing file from one that cannot be read. The first counts as empty, the second is
// an error that also stops writing.
TEST(LedgerFiles, LoadingWritingAndTheirErrors) {
  auto shell = std::make_shared<TestShell>();
  const auto app = make_app(shell);
  // No file: an empty ledger, the default template, and nothing created.
  auto empty = ledger::load_key_store(app);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  auto default_template = ledger::load_ledger_template(app);
  ASSERT_TRUE(default_template);
  EXPECT_EQ(*default_template, ledger::LedgerTemplate{});
  // Loading only reads: it does not leave an empty keys.json behind.
  EXPECT_FALSE(std::filesystem::exists(shell->app_data_dir() / "keys.json"));

  // A file of zero bytes is not a missing file. It fails as JSON instead of counting as an empty
  // ledger.
  std::ofstream(shell->app_data_dir() / "keys.json") << "";
  auto unreadable = ledger::load_key_store(app);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("keys.json のパースに失敗しました: ")) << unreadable.error();
  // A ledger that cannot be parsed blocks every write and is never replaced.
  ledger::RegisteredKeyRecord record;
  record.id = "r";
  // upsert_key_record loads the ledger before it changes it and passes the load error on
  // unchanged.
  EXPECT_EQ(ledger::upsert_key_record(app, record).error(), unreadable.error());
  // The size is still 0, so the failed write did not touch the file.
  EXPECT_EQ(std::filesystem::file_size(shell->app_data_dir() / "keys.json"), 0u);

  std::ofstream(shell->app_data_dir() / "ledger_template.json") << R"({"fields":[{"id":"a"}]})";
  auto bad_template = ledger::load_ledger_template(app);
  ASSERT_FALSE(bad_template);
  // The field lacks fieldType as well, but label is reported first. The loader puts its own text
  // in front of the reader's message.
  EXPECT_EQ(bad_template.error(), "台帳テンプレートの解析に失敗しました: missing field `label`");
}

// A data file may be a symbolic link (to a synchronised folder, say). A link whose target is gone is a read
// error, never an empty ledger or template that the next write would then put in its place; a write goes to
// the link's target and leaves the link as it is.
TEST(LedgerFiles, LinkedFilesAreReadAndWrittenThroughTheirLinks) {
  namespace fs = std::filesystem;
  auto shell = std::make_shared<TestShell>();
  const auto app = make_app(shell);
  const fs::path data = shell->app_data_dir();
  // A directory beside the data directory, so that files written at the link and files written at
  // its target can be told apart.
  const fs::path elsewhere = data.parent_path() / "synced";
  fs::create_directories(data);
  fs::create_directories(elsewhere);
  // The wording of system errors differs between platforms, so it is asked for rather than written
  // out.
  const std::string missing = std::strerror(ENOENT);
  ledger::RegisteredKeyRecord record;
  record.id = "r";
  record.credential_id = "aa";

  // Both links are made while their targets do not exist, which creating a symbolic link allows.
  fs::create_symlink(elsewhere / "keys.json", data / "keys.json");
  fs::create_symlink(elsewhere / "ledger_template.json", data / "ledger_template.json");
  const std::string lost_keys = "keys.json の読み込みに失敗しました: " + missing;
  EXPECT_EQ(ledger::load_key_store(app).error(), lost_keys);
  // A write reads the ledger first, so it fails with the same message as the load. Otherwise a
  // ledger of one record would take the place of the lost file.
  EXPECT_EQ(ledger::upsert_key_record(app, record).error(), lost_keys);
  EXPECT_EQ(ledger::load_ledger_template(app).error(), "台帳テンプレートの読み込みに失敗しました: " + missing);
  EXPECT_FALSE(fs::exists(elsewhere / "keys.json")) << "nothing was written in the lost file's place";

  // Puts an empty ledger at the target, so the link leads somewhere again and the same write now
  // succeeds.
  std::ofstream(elsewhere / "keys.json") << ledger::serialize_key_store({});
  ASSERT_TRUE(ledger::upsert_key_record(app, record));
  // Renaming a new file onto the link's own path would replace the link with an ordinary file;
  // this check would catch that.
  EXPECT_TRUE(fs::is_symlink(data / "keys.json"));
  auto stored = ledger::load_key_store(app);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, ledger::KeyRecords{record});
  // The template's target is still missing here: a save, unlike a load, goes through such a link
  // and creates the file. The version 3 is stored as given; counting up is left to the save
  // command.
  ASSERT_TRUE(ledger::save_ledger_template_file(app, ledger::LedgerTemplate{3, std::nullopt, {}}));
  EXPECT_TRUE(fs::is_symlink(data / "ledger_template.json"));
  EXPECT_EQ(ledger::load_ledger_template(app)->version, 3u);
  // Directory entries come in no fixed order, so the names are collected in a set. Exactly two
  // names also means that writing left no temporary file beside the targets.
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(elsewhere)) beside.insert(entry.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"keys.json", "ledger_template.json"}));
}

TEST(LedgerFiles, UpsertReplacesOnlyTheFirstRecordMatchingByIdOrCredentialId) {
  auto make = [](std::string id, std::string credential, std::string nickname) {
    ledger::RegisteredKeyRecord r;
    r.id = std::move(id);
    r.credential_id = std::move(credential);
    r.nickname = std::move(nickname);
    return r;
  };
  ledger::KeyRecords records{make("1", "aa", "first"), make("2", "bb", "second")};
  // The new record matches the first one by credential id and the second by id. The first match in
  // list order is replaced, even though a later one has the same id, and the second record stays
  // in the list.
  ledger::upsert_into(records, make("2", "aa", "new"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].nickname, "new");
  EXPECT_EQ(records[1].nickname, "second");
  // With neither id nor credential id known, the record is added at the end.
  ledger::upsert_into(records, make("3", "cc", "third"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].nickname, "third");
  // Credential ids are compared as text: another letter case is another id.
  ledger::upsert_into(records, make("4", "CC", "fourth"));
  EXPECT_EQ(records.size(), 4u);
}

}  // namespace
}  // namespace app_test
