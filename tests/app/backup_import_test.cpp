// Backup import and export: the merge into the local files (records, template, fingerprint names), the order
// of the import checks with a stand-in for the key, failed writes, and the commands on virtual keys.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_test_support.h"
#include "backup/backup_merge.h"
#include "backup/backup_operations.h"
#include "corvyn/base64.h"
#include "corvyn/date_time.h"
#include "key_settings/fingerprint_names.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "transport/statics.h"
#include "virtual_key/virtual_bus.h"

namespace app_test {
namespace {

namespace backup = corvyn_key_manager_lib::backup;
namespace ledger = corvyn_key_manager_lib::ledger;
namespace ks = corvyn_key_manager_lib::key_settings;
using Bytes = std::vector<std::uint8_t>;
// Imports backups into an app directory and reads keys.json, ledger_template.json and
// fingerprints.json back from disk to see what the merge did. BackupTest supplies the directory
// and a fixed clock, ImportChecks adds a callback that records each request for the key, and
// BackupCommands sends commands through the dispatcher to virtual keys. The merge reads the local
// files it needs before its first write, then writes template, records and names in that order;
// the failure tests rest on both. Clock and HID backend are set for the whole process, so the
// fixtures set them up and put them back around each test.
constexpr std::string_view kCommands = "corvyn_key_manager_lib::commands";

// All records share one registration time, so two made without an updated time count as equal
// versions in the merge.
ledger::RegisteredKeyRecord rec(std::string id, std::string credential, std::optional<std::string> updated,
                                std::string last_connected = "2026-01-01T00:00:00+00:00", std::string nickname = "") {
  ledger::RegisteredKeyRecord r;
  r.id = std::move(id);
  r.credential_id = std::move(credential);
  r.rp_id = "keys.keystead.corvyn.app";
  // Reads r.id, since id has already been moved from.
  r.nickname = nickname.empty() ? r.id : std::move(nickname);
  r.registered_at = "2026-01-01T00:00:00+00:00";
  r.updated_at = std::move(updated);
  r.last_connected_at = std::move(last_connected);
  return r;
}

ledger::CustomFieldDef field(std::string id, std::string label, bool archived = false) {
  ledger::CustomFieldDef f;
  f.id = std::move(id);
  f.label = std::move(label);
  f.archived = archived;
  return f;
}

// "id/credential/nickname/lastConnectedAt" of each record, in order.
std::vector<std::string> summary(const ledger::KeyRecords& records) {
  // One string per record lets a whole list, order included, be compared at once.
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id + "/" + r.credential_id + "/" + r.nickname + "/" + r.last_connected_at);
  return out;
}

// gtest builds a new fixture for each test, so shell, app and clock are not shared between tests.
class BackupTest : public testing::Test {
 protected:
  void SetUp() override {
    // An ofstream creates no directories, so write() would silently do nothing without this.
    std::filesystem::create_directories(dir());
    corvyn::set_process_wall_clock(clock_);
  }
  // The setting outlives the fixture; left in place, it would freeze the time for later tests in
  // the process.
  void TearDown() override { corvyn::set_process_wall_clock(nullptr); }

  std::filesystem::path dir() const { return shell_->app_data_dir(); }
  // A missing file reads as an empty text, so a before-and-after comparison also works when there
  // is no file.
  std::string read(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir() / name, std::ios::binary) << text; }
  // An ASSERT that fails in here ends only this helper; the calling test goes on.
  void store(const ledger::KeyRecords& records) { ASSERT_TRUE(ledger::write_key_store(dir() / "keys.json", records)); }
  void store(const ledger::LedgerTemplate& t) { ASSERT_TRUE(ledger::save_ledger_template_file(app_, t)); }
  void store(const ks::FingerprintNames& names) { write("fingerprints.json", *ks::fingerprint_names_to_json(names)); }
  // Loads from disk, so the tests see what was really written and not what the merge held in
  // memory.
  ledger::KeyRecords stored_records() { return *ledger::load_key_store(app_); }

  // Must be declared before app_, which is built from it.
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
  // The merge stamps a changed template with this time, which TemplateMergeTable expects as
  // updated_at.
  std::shared_ptr<corvyn::FixedWallClock> clock_ = std::make_shared<corvyn::FixedWallClock>(
      corvyn::SystemTime(std::chrono::seconds(1775035800)));  // 2026-04-01T09:30:00Z
};

// Two texts that both parse compare as instants; if either does not, both compare byte by byte.
// The merge uses this order for record versions and last-connected times.
TEST_F(BackupTest, TimesCompareAsInstantsElseAsBytes) {
  using std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    strong_ordering order;
  };
  // 09:00 at +09:00 is midnight UTC, so it equals 00:00:00Z and lies half a second before
  // 00:00:00.5Z. A blank or a lower-case t or z still parses. "2026-04-01 junk" does not, so there
  // the byte 4 against 5 decides. 0xc3 is above z only as an unsigned byte.
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", "2026-01-01T09:00:00+09:00", strong_ordering::equal},
      {"2026-01-01T00:00:00.000000001Z", "2026-01-01T00:00:00Z", strong_ordering::greater},
      {"2026-01-01T00:00:00.5Z", "2026-01-01T09:00:00+09:00", strong_ordering::greater},  // bytes would say less
      {"2026-01-01 00:00:00z", "2026-01-01t00:00:00+00:00", strong_ordering::equal},
      {"abc", "ab", strong_ordering::greater},
      {"2026-04-01 junk", "2026-05-01T00:00:00Z", strong_ordering::less},
      {"\xc3\xa9", "z", strong_ordering::greater},  // unsigned bytes
      {"", "", strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup::compare_time_texts(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

// Follows one import per row. An imported record is matched by id first, then by credential id; it
// replaces the local one when its version is equal or newer, and is added when nothing matches.
TEST_F(BackupTest, RecordMergeTable) {
  const std::string t0 = "2026-01-01T00:00:00+00:00";
  struct Case {
    const char* what;
    ledger::KeyRecords local;
    ledger::KeyRecords imported;
    std::vector<std::string> after;
    // The seventh member counts clashes: {1, 0, 0, 0, 0, 0, 1} is one record read and left out.
    backup::ImportResult counts;  // imported, added, updated, kept newer (names and fields 0)
  };
  // In the row with the same instant written twice, nickname and count follow the backup and only
  // the last-connected text stays local. In both clash rows the imported record has the id of one
  // local record and the credential id of the other: B/x over B/y would leave two records with
  // credential x.
  const std::vector<Case> cases = {
      {"empty installation", {}, {rec("A", "x", {}), rec("B", "y", {})}, {"A/x/A/" + t0, "B/y/B/" + t0}, {2, 2, 0, 0}},
      {"same credential, other id, older local: replaced whole",
       {rec("L", "x", "2026-02-01T00:00:00Z", t0, "local")}, {rec("R", "x", "2026-03-01T00:00:00Z", t0, "backup")},
       {"R/x/backup/" + t0}, {1, 0, 1, 0}},
      {"local edited later: kept, but the later last-connected time moves forward",
       {rec("A", "x", "2026-03-01T00:00:00Z", t0, "local")},
       {rec("A", "x", "2026-02-01T00:00:00Z", "2026-03-15T00:00:00Z", "backup")},
       {"A/x/local/2026-03-15T00:00:00Z"}, {1, 0, 0, 1}},
      {"equal versions, the same instant written twice: local text kept",
       {rec("A", "x", {}, "2026-01-01T00:00:00Z", "local")}, {rec("A", "x", {}, "2026-01-01T09:00:00+09:00", "backup")},
       {"A/x/backup/2026-01-01T00:00:00Z"}, {1, 0, 1, 0}},
      {"versions compared as instants, not as bytes",
       {rec("A", "x", "2026-01-01T09:00:00+09:00", t0, "local")}, {rec("A", "x", "2026-01-01T00:00:00.5Z", t0, "backup")},
       {"A/x/backup/" + t0}, {1, 0, 1, 0}},
      {"a version is newer than its own prefix", {rec("A", "x", "ab", t0, "local")}, {rec("A", "x", "abc", t0, "backup")},
       {"A/x/backup/" + t0}, {1, 0, 1, 0}},
      {"an unparsable version against a parsable one compares as bytes",
       {rec("A", "x", "2026-05-01T00:00:00Z", t0, "local")}, {rec("A", "x", "2026-04-01 junk", t0, "backup")},
       {"A/x/local/" + t0}, {1, 0, 0, 1}},
      {"two imported records with one id: the second meets the first",
       {}, {rec("N", "x", "2026-02-01T00:00:00Z", t0, "first"), rec("N", "x", "2026-03-01T00:00:00Z", t0, "second")},
       {"N/x/second/" + t0}, {2, 1, 1, 0}},
      {"the id matches before the credential id",
       {rec("A", "x", {}, t0, "a"), rec("B", "y", {}, t0, "b")}, {rec("B", "z", "2026-03-01T00:00:00Z", t0, "new")},
       {"A/x/a/" + t0, "B/z/new/" + t0}, {1, 0, 1, 0}},
      {"a replacement that would repeat another record's credential id is left out",
       {rec("A", "x", {}, t0, "a"), rec("B", "y", {}, t0, "b")}, {rec("B", "x", "2026-03-01T00:00:00Z", t0, "clash")},
       {"A/x/a/" + t0, "B/y/b/" + t0}, {1, 0, 0, 0, 0, 0, 1}},
      {"a replacement that would repeat another record's id is left out",
       {rec("A", "x", {}, t0, "a"), rec("B", "y", {}, t0, "b")}, {rec("A", "y", "2026-03-01T00:00:00Z", t0, "clash")},
       {"A/x/a/" + t0, "B/y/b/" + t0}, {1, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    // Overwrites what the previous row left, so the rows do not depend on their order.
    store(c.local);
    backup::BackupPayload payload;
    payload.keys = c.imported;
    // Lives for one row, so the warnings counted below come from this merge alone.
    LogCapture log;
    auto result = backup::merge_backup_payload(app_, payload);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(*result, c.counts) << c.what;
    // Each imported record ends in exactly one of the four counts.
    EXPECT_EQ(result->added_keys + result->updated_keys + result->kept_newer_keys + result->clashing_keys,
              result->imported_keys)
        << c.what;
    EXPECT_EQ(summary(stored_records()), c.after) << c.what;
    const auto warnings = log.messages("WARN", kCommands);
    // The row's title decides what is expected: a title with "left out" demands one warning, any
    // other none. Keep this in mind when naming new rows.
    EXPECT_EQ(warnings.size(), std::string(c.what).find("left out") != std::string::npos ? 1u : 0u) << c.what;
    if (!warnings.empty()) {
      // The warning names both records, the one that was to be replaced and the one it clashes
      // with.
      EXPECT_NE(warnings[0].find("record B"), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("record A"), std::string::npos) << warnings[0];
    }
  }
}

TEST_F(BackupTest, EqualVersionsTakeTheBackupsEditableMembersAndCustomValues) {
  // Neither record has an updated time and both were registered at the same moment, so the
  // versions are equal.
  auto local = rec("A", "x", {}, "2026-01-01T00:00:00+00:00", "local");
  local.product_name = "Local Product";
  // Custom values keep their JSON type; seat is a number and must come back as one.
  local.custom_fields = {{"dept", "総務"}, {"seat", 12}};
  auto imported = rec("A", "x", {}, "2026-01-01T00:00:00+00:00", "backup");
  imported.product_name = "Other Product";
  imported.memo = "m";
  imported.tags = {"t"};
  imported.custom_fields = {{"dept", "経理"}, {"room", "3F"}};
  store(ledger::KeyRecords{local});
  backup::BackupPayload payload;
  payload.keys = {imported};
  ASSERT_TRUE(backup::merge_backup_payload(app_, payload));
  // Copied by value, as the list it comes from is gone after this statement.
  const auto merged = stored_records().at(0);
  EXPECT_EQ(merged.nickname, "backup");
  EXPECT_EQ(merged.memo, "m");
  EXPECT_EQ(merged.tags, std::vector<std::string>{"t"});
  // The product name is not an editable member, so the local one stays.
  EXPECT_EQ(merged.product_name, "Local Product");
  // Custom values merge key by key: dept is in both and takes the backup's value, room comes in
  // from the backup, and seat, known only locally, survives.
  EXPECT_EQ(merged.custom_fields, (ledger::CustomValues{{"dept", "経理"}, {"room", "3F"}, {"seat", 12}}));
}

TEST_F(BackupTest, TemplateMergeTable) {
  struct Case {
    const char* what;
    // None stands for a missing file, which is not the same as a file with an empty list.
    std::optional<std::vector<ledger::CustomFieldDef>> local;  // none: no file
    std::vector<ledger::CustomFieldDef> imported;
    // An empty list means the file must stay byte for byte as it was, not that the template ends
    // up without fields.
    std::vector<std::string> after;  // id:label[:archived]; empty: file not written
    std::uint32_t skipped;
  };
  // In the second row f1 is known, so "Other" is dropped. DEPT equals the live Dept but for case
  // and comes in archived, while room meets only the archived Room and stays live.
  const std::vector<Case> cases = {
      {"into an empty installation", std::nullopt, {field("f1", "部署")}, {"f1:部署"}, 0},
      {"a known id keeps the local definition; case-only label clashes are archived unless the local one is",
       std::vector{field("f1", "Dept"), field("f2", "Room", true)},
       {field("f1", "Other"), field("f3", "DEPT"), field("f4", "room")},
       {"f1:Dept", "f2:Room:archived", "f3:DEPT:archived", "f4:room"}, 0},
      {"every field known: the file stays as it was", std::vector{field("f1", "A")}, {field("f1", "B")}, {}, 0},
  };
  for (const auto& c : cases) {
    // The previous row may have left a template, and a row without a local one must start with no
    // file.
    std::filesystem::remove(dir() / "ledger_template.json");
    if (c.local) store(ledger::LedgerTemplate{3, "2026-01-01T00:00:00+00:00", *c.local});
    const std::string before = read("ledger_template.json");
    backup::BackupPayload payload;
    // Version 9 must not get into the local file; the local count goes on by itself, from 3 to 4,
    // or starts at 1.
    payload.ledger_template = ledger::LedgerTemplate{9, std::nullopt, c.imported};
    auto result = backup::merge_backup_payload(app_, payload);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(result->skipped_template_fields, c.skipped) << c.what;
    if (c.after.empty()) {
      // Also shows that version and updated_at do not move when the backup adds nothing.
      EXPECT_EQ(read("ledger_template.json"), before) << c.what;
      continue;
    }
    auto saved = ledger::load_ledger_template(app_);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->version, c.local ? 4u : 1u) << c.what;
    EXPECT_EQ(saved->updated_at, "2026-04-01T09:30:00+00:00") << c.what;
    std::vector<std::string> fields;
    for (const auto& f : saved->fields) fields.push_back(f.id + ":" + f.label + (f.archived ? ":archived" : ""));
    EXPECT_EQ(fields, c.after) << c.what;
  }
}

// The limit is 50 fields, archived ones included. Known fields take no place and are not counted
// as skipped.
TEST_F(BackupTest, TheTemplateNeverGrowsPastItsLimit) {
  std::vector<ledger::CustomFieldDef> local;
  // 48 fields, l0 to l47, of which l0 is archived. If archived fields did not count, three new
  // ones would fit instead of two.
  for (int i = 0; i < 48; ++i) local.push_back(field("l" + std::to_string(i), "L" + std::to_string(i), i == 0));
  store(ledger::LedgerTemplate{1, std::nullopt, local});
  backup::BackupPayload payload;
  payload.ledger_template = ledger::LedgerTemplate{1, std::nullopt,
                                                   {field("n1", "N1"), field("l5", "known"), field("n2", "N2"),
                                                    field("n3", "N3"), field("n4", "N4")}};
  LogCapture log;
  auto result = backup::merge_backup_payload(app_, payload);
  ASSERT_TRUE(result) << result.error();
  // n1 and n2 fill places 49 and 50, l5 is already there, and n3 and n4 are left over.
  EXPECT_EQ(result->skipped_template_fields, 2u);
  EXPECT_EQ(ledger::load_ledger_template(app_)->fields.size(), 50u);
  // The dump compares the order of the members as well as their names and values.
  EXPECT_EQ(backup::to_json(*result).dump(),
            R"({"importedKeysCount":0,"addedKeysCount":0,"updatedKeysCount":0,"keptNewerKeysCount":0,)"
            R"("importedFingerprintsCount":0,"skippedTemplateFieldsCount":2,"clashingKeysCount":0})");
  // One warning covers both skipped fields.
  EXPECT_EQ(log.messages("WARN", kCommands).size(), 1u);
}

TEST_F(BackupTest, AnUnreadableLocalTemplateMattersOnlyWhenTheBackupHasOne) {
  store(ledger::KeyRecords{rec("A", "x", {})});
  // Cannot be parsed, so any merge that needs the local template has to fail.
  write("ledger_template.json", "{broken");
  const std::string keys_before = read("keys.json");
  backup::BackupPayload payload;
  payload.keys = {rec("B", "y", {})};
  // Without a template in the backup the local one is left alone, so the broken file does not stop
  // the import.
  ASSERT_TRUE(backup::merge_backup_payload(app_, payload));  // no template in the backup
  EXPECT_EQ(read("ledger_template.json"), "{broken");

  // The first merge added B, so the file is put back to the state keys_before holds.
  store(ledger::KeyRecords{rec("A", "x", {})});
  // Removed so that its absence at the end proves the failed merge did not write it.
  std::filesystem::remove(dir() / "fingerprints.json");
  payload.ledger_template = ledger::LedgerTemplate{1, std::nullopt, {field("f", "F")}};
  auto failed = backup::merge_backup_payload(app_, payload);
  ASSERT_FALSE(failed);
  // The template is read before anything is written, so its failure leaves all three files
  // untouched.
  EXPECT_EQ(read("keys.json"), keys_before);
  EXPECT_EQ(read("ledger_template.json"), "{broken");
  EXPECT_FALSE(std::filesystem::exists(dir() / "fingerprints.json"));
}

// On a shared id the backup's name replaces the local one without being counted, so the count can
// be lower than the number of names in the backup.
TEST_F(BackupTest, FingerprintNamesFromTheBackupWinAndOnlyNewIdsCount) {
  store(ks::FingerprintNames{{"01", "old"}, {"02", "kept"}});
  backup::BackupPayload payload;
  payload.fingerprint_names = {{"01", "new"}, {"03", "added"}};
  auto result = backup::merge_backup_payload(app_, payload);
  ASSERT_TRUE(result) << result.error();
  // 01 was there already and only changes its name; 03 is the one new id.
  EXPECT_EQ(result->imported_fingerprints, 1u);
  EXPECT_EQ(*ks::load_fingerprint_names(app_), (ks::FingerprintNames{{"01", "new"}, {"02", "kept"}, {"03", "added"}}));

  // An unreadable file is kept aside as fingerprints.json.bak and replaced by the imported names alone.
  write("fingerprints.json", "not json");
  LogCapture log;
  result = backup::merge_backup_payload(app_, payload);
  ASSERT_TRUE(result) << result.error();
  // With no readable local names, both 01 and 03 count as new.
  EXPECT_EQ(result->imported_fingerprints, 2u);
  EXPECT_EQ(*ks::load_fingerprint_names(app_), (ks::FingerprintNames{{"01", "new"}, {"03", "added"}}));
  EXPECT_EQ(read("fingerprints.json.bak"), "not json");
  EXPECT_EQ(log.messages("WARN", ks::kFingerprintNamesTarget).size(), 1u);

  // A file that cannot be read at all (here a directory in its place) stops the import before any write.
  std::filesystem::remove(dir() / "fingerprints.json");
  // A directory opens but cannot be read, which gives EISDIR. That is another case than unparsable
  // text, which is put aside and replaced.
  std::filesystem::create_directory(dir() / "fingerprints.json");
  const std::string keys_before = read("keys.json");
  // Would turn up in keys.json if the merge wrote records before it had read the names.
  payload.keys = {rec("C", "z", {})};
  result = backup::merge_backup_payload(app_, payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string("fingerprints.json の読み込みに失敗しました: ") + std::strerror(EISDIR));
  EXPECT_EQ(read("keys.json"), keys_before);
  EXPECT_TRUE(std::filesystem::is_directory(dir() / "fingerprints.json"));
  // The directory is not put aside either; only the .bak of the earlier step exists.
  EXPECT_FALSE(std::filesystem::exists(dir() / "fingerprints.json.bak.1"));
}

// The files are written one after another with no rollback, so those written before the failure
// keep the merged content. Within one file the write is all or nothing.
TEST_F(BackupTest, AFailedWriteLeavesThatFileAndTheLaterOnesAsTheyWere) {
  // A file-size limit makes one write fail (root ignores permission bits).
  struct Case {
    const char* what;
    // In each row only one size is above the 3000-byte limit, so exactly one file fails.
    std::size_t big_memo;
    std::size_t big_name;
    const char* error;
    bool keys_written;
  };
  // With the large memo only the template gets written; with the large name the template and
  // keys.json are written and just the names are missing.
  const Case cases[] = {
      {"keys.json", 5000, 0, "keys.json 書き込み失敗: File too large", false},
      {"fingerprints.json", 0, 5000, "fingerprints.json 書き込み失敗: File too large", true},
  };
  for (const auto& c : cases) {
    store(ledger::KeyRecords{rec("A", "x", {})});
    store(ledger::LedgerTemplate{1, std::nullopt, {field("f1", "F1")}});
    store(ks::FingerprintNames{{"01", "one"}});
    const std::string keys_before = read("keys.json");
    const std::string names_before = read("fingerprints.json");
    backup::BackupPayload payload;
    auto big = rec("B", "y", {});
    big.memo = std::string(c.big_memo, 'm');
    payload.keys = {big};
    payload.fingerprint_names = {{"02", std::string(c.big_name, 'n')}};
    payload.ledger_template = ledger::LedgerTemplate{1, std::nullopt, {field("f2", "F2")}};

    // Going past the file-size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored the write fails with EFBIG, the "File too large" in the expected texts.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered, as a hard limit could not be raised again without
    // privileges.
    small.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = backup::merge_backup_payload(app_, payload);
    // The limit holds for the whole process, so it is lifted before the asserts: one that failed
    // earlier would leave it in place for every later test.
    setrlimit(RLIMIT_FSIZE, &old_limit);

    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // f1 was there and f2 came in, so the template was saved although the import failed.
    EXPECT_EQ(ledger::load_ledger_template(app_)->fields.size(), 2u) << c.what;  // written first
    EXPECT_EQ(read("keys.json") != keys_before, c.keys_written) << c.what;
    // The old names are intact, not cut off at the limit.
    EXPECT_EQ(read("fingerprints.json"), names_before) << c.what;
  }
}

// The import checks in their order: each file fails at one step, with the key never asked before its step.
class ImportChecks : public BackupTest {
 protected:
  // Takes the encoded fields as they are, without checking them, so a row can plant one bad value.
  // The default credential id is "cred" in unpadded base64url.
  std::string file(const std::string& method, const std::string& salt, const std::string& nonce,
                   const std::string& payload, std::optional<std::string> credential = "Y3JlZA") {
    backup::BackupEnvelope e;
    e.created_at = "t";
    e.encryption.method = method;
    e.encryption.salt = salt;
    e.encryption.nonce = nonce;
    e.encryption.credential_id = std::move(credential);
    e.payload = payload;
    return *backup::serialize_backup_envelope(e);
  }
  // Stands where the security key would be asked, keeps what it was given and returns the present
  // key_. It holds this, so it must not outlive the fixture.
  backup::RecoverKey recorder() {
    return [this](const Bytes& credential, const backup::Salt&, const std::optional<std::string>& pin)
               -> corvyn::Result<backup::BackupKey> {
      ++asked_;
      asked_credential_ = credential;
      asked_pin_ = pin;
      return key_;
    };
  }
  // Number of times the key was asked; a test with several imports sets it back to 0 before each.
  int asked_ = 0;
  Bytes asked_credential_;
  std::optional<std::string> asked_pin_;
  backup::BackupKey key_{};
};

// The checks run from the method over credential id, salt, nonce and payload to the key and the
// decryption. Most rows carry the junk payload as well, so getting the earlier error shows that
// the earlier check came first.
TEST_F(ImportChecks, BothImportsCheckInOrder) {
  const std::string salt32 = corvyn::base64url_encode(Bytes(32, 7));
  const std::string salt16 = corvyn::base64url_encode(Bytes(16, 7));
  const std::string nonce12 = corvyn::base64url_encode(Bytes(12, 1));
  const std::string nonce11 = corvyn::base64url_encode(Bytes(11, 1));
  // Twenty bytes are enough to hold a 16-byte tag, so this passes the length check and fails only
  // on decryption.
  const std::string junk = corvyn::base64url_encode(Bytes(20, 9));
  struct Case {
    const char* what;
    std::string content;
    // An empty text means this import is not run for the row; the same goes for hmac_error.
    std::string password_error;  // of import_backup_password
    std::string hmac_error;      // of import_backup_hmac
    bool key_asked;
  };
  const std::string fixed(backup::kDecryptFailedText);
  // "AAAAA" fails because five base64 digits cannot end on a whole byte. "AB" carries 12 bits for
  // one byte, and the last of the four left over is set. "AAAA" is well formed but gives 3 bytes,
  // less than a tag, so it gets the decryption text. The padded nonce fails as text before its
  // length matters.
  const std::vector<Case> cases = {
      {"not JSON", "nope", "無効なバックアップファイル形式です: ", "無効なバックアップファイル形式です: ", false},
      {"other method", file("foo", salt32, nonce12, junk), "このファイルはパスワード暗号化されたバックアップではありません。",
       "このファイルはセキュリティキー暗号化されたバックアップではありません。", false},
      {"hmac without credential", file("hmac-secret", salt32, nonce12, junk, std::nullopt), "",
       "バックアップに Credential ID が含まれていません。", false},
      {"credential padded", file("hmac-secret", salt32, nonce12, junk, "Y3JlZA=="), "", "無効な Credential ID です: ", false},
      {"salt with a line break", file("password", "AAAA\nAAAA", nonce12, junk), "無効なソルトです: ", "", false},
      {"hmac salt of 16 bytes", file("hmac-secret", salt16, nonce12, junk), "", "ソルトの長さが不正です (32バイト必要)。", false},
      {"nonce with padding", file("password", salt16, "AAAAAAAAAAAAAAA=", junk), "無効な Nonce です: ", "", false},
      {"nonce of 11 bytes (password)", file("password", salt16, nonce11, junk), "Nonce の長さが不正です (12バイト必要)。", "", false},
      {"nonce of 11 bytes (hmac)", file("hmac-secret", salt32, nonce11, junk), "", "Nonce の長さが不正です (12バイト必要)。", false},
      {"payload with a blank", file("password", salt16, nonce12, "AAAA AAAA"), "無効な暗号化ペイロードです: ", "", false},
      {"payload with a bad length", file("hmac-secret", salt32, nonce12, "AAAAA"), "", "無効な暗号化ペイロードです: ", false},
      {"payload with leftover bits", file("password", salt16, nonce12, "AB"), "無効な暗号化ペイロードです: ", "", false},
      {"payload too short (password)", file("password", salt16, nonce12, "AAAA"), fixed, "", false},
      {"payload damaged (hmac)", file("hmac-secret", salt32, nonce12, junk), "", fixed + std::string(backup::kPinHintText), true},
  };
  store(ledger::KeyRecords{rec("A", "x", {})});
  const std::string keys_before = read("keys.json");
  for (const auto& c : cases) {
    if (!c.password_error.empty()) {
      auto result = backup::import_backup_password(app_, c.content, "pw");
      ASSERT_FALSE(result) << c.what;
      // Compares only the beginning, as several errors go on with the decoder's own reason.
      EXPECT_EQ(result.error().substr(0, c.password_error.size()), c.password_error) << c.what << ": " << result.error();
      if (c.password_error == fixed) {
        // The password import must give the bare text, without the PIN hint of the security key
        // import.
        EXPECT_EQ(result.error(), fixed) << c.what;
      }
    }
    if (!c.hmac_error.empty()) {
      asked_ = 0;
      // No PIN is passed, which is why the damaged payload ends with the hint about it.
      auto result = backup::import_backup_hmac(app_, c.content, std::nullopt, recorder());
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().substr(0, c.hmac_error.size()), c.hmac_error) << c.what << ": " << result.error();
      // Also fails if the key is asked twice, which would make the user touch it again.
      EXPECT_EQ(asked_, c.key_asked ? 1 : 0) << c.what;
    }
  }
  // None of the failed imports may have changed or created a file.
  EXPECT_EQ(read("keys.json"), keys_before);
  EXPECT_FALSE(std::filesystem::exists(dir() / "fingerprints.json"));
}

TEST_F(ImportChecks, TheKeysRefusalIsPassedOnUnchangedAndASealedFileImports) {
  // A file sealed with a key the stand-in gives back imports; a refusal of the key is the import's error.
  backup::BackupPayload payload;
  payload.exported_at = "t";
  payload.keys = {rec("K", "k", {})};
  const std::string plaintext = *backup::serialize_backup_payload(payload);
  // Set before sealing, since recorder() hands back the same key_ on import.
  key_.fill(0x5a);
  auto sealed = backup::seal_backup_payload(key_, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  ASSERT_TRUE(sealed);
  const std::string content = file("hmac-secret", corvyn::base64url_encode(Bytes(32, 3)),
                                   corvyn::base64url_encode(sealed->nonce), corvyn::base64url_encode(sealed->ciphertext));
  // The callback's error comes out word for word, without prefix or PIN hint, so the code at its
  // start stays readable for the caller.
  auto refused = backup::import_backup_hmac(app_, content, std::string("1234"),
                                            [](const Bytes&, const backup::Salt&, const std::optional<std::string>&)
                                                -> corvyn::Result<backup::BackupKey> {
                                              return corvyn::make_error("NO_CREDENTIALS: other key");
                                            });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NO_CREDENTIALS: other key");
  auto imported = backup::import_backup_hmac(app_, content, std::string("1234"), recorder());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->added_keys, 1u);
  // The callback gets the decoded credential id, not the base64url text of the envelope.
  EXPECT_EQ(asked_credential_, (Bytes{'c', 'r', 'e', 'd'}));
  EXPECT_EQ(asked_pin_, "1234");
  EXPECT_EQ(summary(stored_records()).size(), 1u);
}

// Takes the golden file through the whole import, from text to the three local files, and checks
// one value from each.
TEST_F(BackupTest, AFileMadeByAnotherImplementationImports) {
  std::ifstream in(std::string(CORVYN_APP_GOLDEN_DIR) + "/backup_password.corvyn", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The blank at the end is the only difference; passwords are not trimmed.
  auto wrong = backup::import_backup_password(app_, text.str(), "correct horse ");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), backup::kDecryptFailedText);
  auto result = backup::import_backup_password(app_, text.str(), "correct horse");
  ASSERT_TRUE(result) << result.error();
  // One record read and added and one new fingerprint name; clashes are not listed and stay 0.
  EXPECT_EQ(*result, (backup::ImportResult{1, 1, 0, 0, 1, 0}));
  EXPECT_EQ(stored_records().at(0).nickname, "総務の鍵");
  EXPECT_EQ(ks::load_fingerprint_names(app_)->at("0a01"), "右手人差し指");
  EXPECT_EQ(ledger::load_ledger_template(app_)->fields.at(0).label, "部署");
}

// The commands through the dispatcher.
class BackupCommands : public BackupTest {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so clock and directory are there as long as
    // the bus is.
    BackupTest::SetUp();
    qxv_fido_core::hid::set_hid_backend(bus_);
    // The selected device is global; a choice left by an earlier test would point to a key that is
    // not on this bus.
    qxv_fido_core::fido::SELECTED_DEVICE.set(std::nullopt);
  }
  void TearDown() override {
    qxv_fido_core::hid::set_hid_backend(nullptr);
    BackupTest::TearDown();
  }
  // A missing answer is reported as a failure but comes back as an empty Answer, so the test runs
  // on to its next check instead of stopping.
  Answer call(const std::string& name, Json args) {
    auto invocation = invoke(app_, name, std::move(args));
    EXPECT_TRUE(invocation.handled) << name;
    EXPECT_TRUE(invocation.answer.has_value()) << name;
    return invocation.answer.value_or(Answer{});
  }
  std::shared_ptr<virtual_key::VirtualBus> bus_ = std::make_shared<virtual_key::VirtualBus>();
};

TEST_F(BackupCommands, PasswordExportSaveInspectAndImportIntoAnotherInstallation) {
  store(ledger::KeyRecords{rec("A", "x", {})});
  write("fingerprints.json", "broken");  // read as no names, never reported
  LogCapture log;
  auto empty = call("export_backup_password", {{"password", ""}});
  ASSERT_FALSE(empty.resolved);
  EXPECT_EQ(empty.error(), "暗号化パスワードを入力してください。");
  auto exported = call("export_backup_password", {{"password", "p"}});
  ASSERT_TRUE(exported.resolved) << exported.error();
  const std::string text = exported.value.get<std::string>();
  auto again = call("export_backup_password", {{"password", "p"}});
  EXPECT_NE(again.value.get<std::string>(), text);  // new salt and nonce
  // The one warning is the empty password; the broken fingerprints.json would add a second if the
  // export reported it.
  EXPECT_EQ(log.messages("WARN", "corvyn_key_manager_lib::app_log"),
            std::vector<std::string>{"Export backup (password) failed: 暗号化パスワードを入力してください。"});
  EXPECT_EQ(log.messages("INFO", "corvyn_key_manager_lib::app_log").size(), 2u);

  // Neither out nor deeper exists yet, so the save has to create both.
  const auto target = shell_->app_data_dir().parent_path() / "out" / "deeper" / "b.corvyn";
  auto saved = call("save_backup_file", {{"filePath", target.string()}, {"content", text}});
  ASSERT_TRUE(saved.resolved) << saved.error();
  std::ifstream in(target, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), text);

  auto inspected = call("inspect_backup_file", {{"backupContent", text}});
  ASSERT_TRUE(inspected.resolved) << inspected.error();
  EXPECT_EQ(inspected.value["encryptionMethod"], "password");
  // A password backup names no key, so the member is present but null.
  EXPECT_TRUE(inspected.value["productName"].is_null());
  EXPECT_EQ(inspected.value["hasCredentialId"], false);
  std::string other_tag = text;
  // Changes only the case of the first letter of the format tag. Inspecting compares the tag
  // exactly and refuses it, while the import further down does not look at it.
  other_tag.replace(other_tag.find("corvyn-key-backup"), 1, "C");
  // A capture of its own, so the warning of the first export is not counted here.
  LogCapture inspect_log;
  auto refused = call("inspect_backup_file", {{"backupContent", other_tag}});
  EXPECT_EQ(refused.error(), "対応していないバックアップ形式です。");
  EXPECT_EQ(inspect_log.messages("WARN", "corvyn_key_manager_lib::app_log"),
            std::vector<std::string>{"Inspect backup file failed: 対応していないバックアップ形式です。"});

  // A fresh installation: the import writes all three files; the other format tag imports the same.
  auto other_shell = std::make_shared<TestShell>();
  // Has its own shell and so its own directory; nothing from the exporting installation can leak
  // into the result.
  AppHandle other = make_app(other_shell);
  LogCapture import_log;
  auto imported = invoke(other, "import_backup_password", {{"backupContent", other_tag}, {"password", "p"}});
  ASSERT_TRUE(imported.answer && imported.answer->resolved) << imported.answer->error();
  EXPECT_EQ(imported.answer->value["importedKeysCount"], 1);
  EXPECT_EQ(imported.answer->value["addedKeysCount"], 1);
  EXPECT_EQ(import_log.messages("INFO", kCommands),
            std::vector<std::string>{
                "Import backup (password) succeeded (keys: 1 added, 0 updated, 0 kept newer; fingerprint names: 0)"});
  EXPECT_EQ(summary(*ledger::load_key_store(other)), summary(stored_records()));
  // Written even though the backup brought no names.
  EXPECT_TRUE(std::filesystem::exists(other_shell->app_data_dir() / "fingerprints.json"));
}

// The new text is longer than the allowed file size, so the save breaks off partway; the old
// backup must still be whole, which rules out truncating the target before the new text is
// complete.
TEST_F(BackupTest, AFailedSaveKeepsThePreviousBackup) {
  const auto target = dir() / "kept.corvyn";
  ASSERT_TRUE(backup::save_backup_file(target.string(), "previous"));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = backup::save_backup_file(target.string(), std::string(1000, 'x'));
  // Restored before the first check, as test output sent to a file would run into the same 64-byte
  // limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "バックアップファイルの保存に失敗しました (" + target.string() + "): File too large");
  EXPECT_EQ(read("kept.corvyn"), "previous");
}

TEST_F(BackupCommands, SecurityKeyExportAndImportOnAVirtualKey) {
  auto key = bus_->plug("fido2-pin");
  ASSERT_TRUE(key);
  store(ledger::KeyRecords{rec("A", "x", {})});
  auto exported = call("export_backup_hmac", {{"pin", "123456"}});
  ASSERT_TRUE(exported.resolved) << exported.error();
  const std::string text = exported.value.get<std::string>();
  auto envelope = backup::parse_backup_envelope(text);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->encryption.method, "hmac-secret");
  // Product name and AAGUID go into the envelope unencrypted, so a user can be told which key to
  // plug in before anything is decrypted.
  EXPECT_EQ(envelope->encryption.product_name, "Corvyn Virtual FIDO2 PIN");
  EXPECT_EQ(envelope->encryption.aaguid, "c07f17105a6e4b119e1a3c22410d0002");

  // Without the local record, the one found after the import can only come from the backup.
  std::filesystem::remove(dir() / "keys.json");
  // An authenticator gives a different hmac-secret output without user verification. The key does
  // answer, but the derived key is wrong, so the failure is the decryption text with the PIN hint
  // and not an error of the device.
  auto no_pin = call("import_backup_hmac", {{"backupContent", text}, {"pin", nullptr}});
  ASSERT_FALSE(no_pin.resolved);
  EXPECT_EQ(no_pin.error(), std::string(backup::kDecryptFailedText) + std::string(backup::kPinHintText));
  auto imported = call("import_backup_hmac", {{"backupContent", text}, {"pin", "123456"}});
  ASSERT_TRUE(imported.resolved) << imported.error();
  EXPECT_EQ(summary(stored_records()), std::vector<std::string>{"A/x/A/2026-01-01T00:00:00+00:00"});

  // An unreadable ledger fails the export before the key is asked.
  write("keys.json", "{");
  (*key)->clear_command_log();
  auto broken = call("export_backup_hmac", Json::object());
  ASSERT_FALSE(broken.resolved);
  // The ledger is read first, so the user is not asked to touch the key for an export that cannot
  // succeed.
  EXPECT_TRUE((*key)->command_log().empty());
  // Leaves the next key as the only one on the bus, so no choice between two is needed.
  bus_->unplug(*key);

  auto nohmac = bus_->plug("fido2-nohmac");
  // Takes away the broken ledger, which would otherwise stop the export before it reaches the key.
  std::filesystem::remove(dir() / "keys.json");
  auto unsupported = call("export_backup_hmac", Json::object());
  ASSERT_FALSE(unsupported.resolved);
  // Only the code at the start is fixed; the words after it may change.
  EXPECT_EQ(unsupported.error().rfind("HMAC_SECRET_NOT_SUPPORTED: ", 0), 0u);
}

}  // namespace
}  // namespace app_test
