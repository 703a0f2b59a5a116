// The model database's local copy: index keys, reading mds.json, the status, the evaluation of one model
// and the file writes.
#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.h"
#include "mds/mds_cache.h"
#include "mds/mds_summary.h"

namespace app_test {
namespace {

namespace mds = corvyn_key_manager_lib::mds;

// The dashed lower-case spelling of the model whose entry sits in the test index. The index itself
// uses the same digits without dashes.
constexpr std::string_view kYubiKey = "c5ef55ff-ad9a-4b9f-b580-adebafe026d0";

// Creates the parent folders first, since opening a stream in a missing folder fails without an
// exception. The temporary stream closes at the end of the statement, so the text is on disk
// before the next read, and an existing file is replaced.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(MdsLookupKey, OnlyThirtyTwoHexDigitsThatAreNotAllZeroMakeAKey) {
  // All accepted spellings must give this one key, because the index is searched by exact key:
  // upper case is lowered and dashes are dropped wherever they stand.
  const std::string expected = "c5ef55ffad9a4b9fb580adebafe026d0";
  struct Case {
    std::string_view aaguid;
    // False covers a wrong digit count, a character that is not hexadecimal, all zeros and empty
    // input. The row ending in bytes c3 a0 has 31 digits and one two-byte letter, so it is 32
    // characters long but still no key.
    bool has_key;
  } cases[] = {
      {"C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0", true},
      {"c5ef55ffad9a4b9fb580adebafe026d0", true},
      {"c5ef-55ffad9a4b9fb580adeb-afe026d0--", true},  // dashes anywhere are dropped
      {"00000000-0000-0000-0000-000000000000", false},
      {"c5ef55ffad9a4b9fb580adebafe026d", false},    // 31 digits
      {"c5ef55ffad9a4b9fb580adebafe026d00", false},  // 33 digits
      {"g5ef55ffad9a4b9fb580adebafe026d0", false},
      {"c5ef55ffad9a4b9fb580adebafe026d\xc3\xa0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto key = mds::mds_lookup_key(c.aaguid);
    EXPECT_EQ(key.has_value(), c.has_key) << c.aaguid;
    // The presence of the key was only an EXPECT, so it is tested again before the value is read.
    if (c.has_key && key) {
      EXPECT_EQ(*key, expected) << c.aaguid;
    }
  }
}

// The friendly names stand in reverse alphabetical order and the status report leaves out three
// optional members. The write test relies on both to show sorting and filling in with null.
constexpr std::string_view kEntry =
    R"({"legalHeader":"L","description":"YubiKey 5","friendlyNames":{"ja-JP":"ユビキー","en-US":"YubiKey"},)"
    R"("authenticatorVersion":50200,"icon":null,"statusReports":[{"status":"FIDO_CERTIFIED_L1",)"
    R"("effectiveDate":"2020-05-12"}],"timeOfLastStatusChange":"2020-05-12"})";

// Wraps one entry in a complete index with number 9. The text in top is inserted directly before
// "no", so it must be empty or end with a comma; an empty one leaves out the legal header.
std::string cache_text(std::string_view entry, std::string_view top = R"("legalHeader":"Terms",)") {
  return std::string("{") + std::string(top) + R"("no":9,"nextUpdate":"2026-12-16","fetchedAt":"2026-12-01T00:00:00+00:00",)" +
         R"("entries":{"c5ef55ffad9a4b9fb580adebafe026d0":)" + std::string(entry) + "}}";
}

// Unknown members and null or absent optional ones are harmless at the top level and inside an
// entry. A missing or mistyped required member refuses the whole file, even when only one entry or
// one report is affected. Repeated members, text after the object and invalid UTF-8 are refused as
// well.
TEST(MdsCacheFile, ReadingRulesDecideWhatAHandEditedFileGives) {
  struct Case {
    std::string name;
    std::string text;
    bool loads;
  } cases[] = {
      {"as written", cache_text(kEntry), true},
      {"top-level legal header missing", cache_text(kEntry, ""), true},
      {"unknown members ignored", cache_text(R"({"description":"d","friendlyNames":{},"statusReports":[],"x":1})",
                                             R"("extra":[1,2],)"),
       true},
      {"optional entry members null", cache_text(R"({"description":"d","friendlyNames":{},"statusReports":[)"
                                                 R"({"status":"S","url":null}],"icon":null,"authenticatorVersion":null})"),
       true},
      {"entry without description", cache_text(R"({"friendlyNames":{},"statusReports":[]})"), false},
      {"entry without statusReports", cache_text(R"({"description":"d","friendlyNames":{}})"), false},
      {"report without status", cache_text(R"({"description":"d","friendlyNames":{},"statusReports":[{}]})"), false},
      {"friendly name not text", cache_text(R"({"description":"d","friendlyNames":{"en":1},"statusReports":[]})"),
       false},
      {"negative no", R"({"no":-1,"nextUpdate":"","fetchedAt":"","entries":{}})", false},
      {"no missing", R"({"nextUpdate":"","fetchedAt":"","entries":{}})", false},
      {"repeated member", R"({"no":1,"no":2,"nextUpdate":"","fetchedAt":"","entries":{}})", false},
      {"text after the object", cache_text(kEntry) + " x", false},
      {"not an object", "[]", false},
      {"invalid UTF-8 in a string", "{\"no\":1,\"nextUpdate\":\"\xff\",\"fetchedAt\":\"\",\"entries\":{}}", false},
  };
  for (const auto& c : cases) {
    // Only success or failure is compared; the wording of the parse errors is not fixed here.
    EXPECT_EQ(mds::parse_mds_cache(c.text).ok(), c.loads) << c.name;
  }
}

// The written form is fixed byte for byte, so a change in member order or in the handling of
// absent members shows up here.
TEST(MdsCacheFile, WrittenCompactlyInMemberOrderAndReadBackUnchanged) {
  auto cache = mds::parse_mds_cache(cache_text(kEntry));
  ASSERT_TRUE(cache.ok()) << cache.error();
  const auto text = mds::serialize_mds_cache(*cache);
  // The names come out sorted by language, en-US before ja-JP, although they were read the other
  // way round. Absent report members are written as null instead of being left out.
  EXPECT_EQ(text,
            R"({"legalHeader":"Terms","no":9,"nextUpdate":"2026-12-16","fetchedAt":"2026-12-01T00:00:00+00:00",)"
            R"("entries":{"c5ef55ffad9a4b9fb580adebafe026d0":{"legalHeader":"L","description":"YubiKey 5",)"
            R"("friendlyNames":{"en-US":"YubiKey","ja-JP":"ユビキー"},"authenticatorVersion":50200,"icon":null,)"
            R"("statusReports":[{"status":"FIDO_CERTIFIED_L1","effectiveDate":"2020-05-12","authenticatorVersion":null,)"
            R"("url":null,"certificationDescriptor":null}],"timeOfLastStatusChange":"2020-05-12"}}})");
  // Reading the output back proves that the nulls just written are accepted again and that a
  // second write changes nothing.
  auto again = mds::parse_mds_cache(text);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(mds::serialize_mds_cache(*again), text);
}

TEST(MdsStatus, StaleOnlyWhenTheNextUpdateDateHasPassed) {
  struct Case {
    std::string next_update;
    // With "2026-12-16" as today, the 15th is stale but the 16th itself is not, so the comparison
    // is strict. An empty date is not stale either, although it would sort before any date.
    bool stale;
  } cases[] = {{"2026-12-15", true}, {"2026-12-16", false}, {"2026-12-17", false}, {"", false}};
  for (const auto& c : cases) {
    mds::MdsCache cache;
    cache.next_update = c.next_update;
    EXPECT_EQ(mds::mds_status_from_cache(&cache, "2026-12-16").is_stale, c.stale) << c.next_update;
  }
}

TEST(MdsStatus, WithAndWithoutACache) {
  // A null pointer stands for no stored data. The answer still carries every member, with a count
  // of 0 and null for what is unknown.
  EXPECT_EQ(mds::to_json(mds::mds_status_from_cache(nullptr, "2026-12-16")).dump(),
            R"({"available":false,"no":null,"nextUpdate":null,"fetchedAt":null,"entryCount":0,"isStale":false,)"
            R"("legalHeader":null})");
  auto with_header = mds::parse_mds_cache(cache_text(kEntry));
  auto without_header = mds::parse_mds_cache(cache_text(kEntry, ""));
  ASSERT_TRUE(with_header.ok() && without_header.ok());
  // The pointer refers to the cache held inside the parse result, so that result must outlive the
  // call. The count of 1 comes from the entries, and the index is not stale because its next
  // update falls on today.
  EXPECT_EQ(mds::to_json(mds::mds_status_from_cache(&*with_header, "2026-12-16")).dump(),
            R"({"available":true,"no":9,"nextUpdate":"2026-12-16","fetchedAt":"2026-12-01T00:00:00+00:00",)"
            R"("entryCount":1,"isStale":false,"legalHeader":"Terms"})");
  EXPECT_TRUE(mds::mds_status_from_cache(&*without_header, "2026-12-16").available);
  // A missing header must be reported as no value rather than as empty text.
  EXPECT_FALSE(mds::mds_status_from_cache(&*without_header, "2026-12-16").legal_header.has_value());
}

// One entry whose reports have these statuses.
mds::MdsCacheEntry entry_with(std::initializer_list<std::string> statuses) {
  mds::MdsCacheEntry entry;
  // Every report gets the same date, so the date cannot decide which certification wins; only the
  // status texts and their order differ between rows.
  for (const auto& status : statuses) entry.status_reports.push_back({status, "2024-01-01", std::nullopt, std::nullopt, std::nullopt});
  return entry;
}

// The highest level wins wherever it stands in the list, with L3plus above L3. A REVOKED report
// leaves no certification even after an L1. "Not certified" is set only when such a report exists
// and no certification beats it, and status names are matched with their case.
TEST(MdsEvaluation, CertificationNoticesAndUpdateFlagFromTheReports) {
  struct Case {
    std::string name;
    std::initializer_list<std::string> statuses;
    std::optional<std::string> certification;
    bool not_certified;
    // The notices keep the order of the reports. In the row with six reports four become notices:
    // the certification and SELF_ASSERTION_SUBMITTED do not. UPDATE_AVAILABLE sets only its flag.
    std::vector<std::string> notices;
    bool update_available;
  } cases[] = {
      {"higher later", {"FIDO_CERTIFIED_L1", "FIDO_CERTIFIED_L2"}, "FIDO_CERTIFIED_L2", false, {}, false},
      {"higher first", {"FIDO_CERTIFIED_L2", "FIDO_CERTIFIED_L1"}, "FIDO_CERTIFIED_L2", false, {}, false},
      {"plus above its level", {"FIDO_CERTIFIED_L3plus", "FIDO_CERTIFIED_L3"}, "FIDO_CERTIFIED_L3plus", false, {}, false},
      {"revoked", {"FIDO_CERTIFIED_L1", "REVOKED"}, std::nullopt, false, {"REVOKED"}, false},
      {"revoked and not certified", {"REVOKED", "NOT_FIDO_CERTIFIED"}, std::nullopt, true, {"REVOKED"}, false},
      {"not certified only", {"NOT_FIDO_CERTIFIED"}, std::nullopt, true, {}, false},
      {"certified beats not certified", {"FIDO_CERTIFIED", "NOT_FIDO_CERTIFIED"}, "FIDO_CERTIFIED", false, {}, false},
      {"lower case has no level", {"fido_certified"}, std::nullopt, false, {}, false},
      {"no reports", {}, std::nullopt, false, {}, false},
      {"notices in stored order",
       {"USER_KEY_PHYSICAL_COMPROMISE", "FIDO_CERTIFIED_L1", "USER_VERIFICATION_BYPASS",
        "ATTESTATION_KEY_COMPROMISE", "USER_KEY_REMOTE_COMPROMISE", "SELF_ASSERTION_SUBMITTED"},
       "FIDO_CERTIFIED_L1", false,
       {"USER_KEY_PHYSICAL_COMPROMISE", "USER_VERIFICATION_BYPASS", "ATTESTATION_KEY_COMPROMISE",
        "USER_KEY_REMOTE_COMPROMISE"},
       false},
      {"update available", {"FIDO_CERTIFIED_L1", "UPDATE_AVAILABLE"}, "FIDO_CERTIFIED_L1", false, {}, true},
  };
  for (const auto& c : cases) {
    auto summary = mds::summarize_mds_entry(entry_with(c.statuses));
    EXPECT_EQ(summary.certification, c.certification) << c.name;
    EXPECT_EQ(summary.not_certified, c.not_certified) << c.name;
    // Reduced to their status texts, the notices can be compared as one list, which checks their
    // number and order too.
    std::vector<std::string> notices;
    for (const auto& n : summary.security_notices) notices.push_back(n.status);
    EXPECT_EQ(notices, c.notices) << c.name;
    EXPECT_EQ(summary.update_available, c.update_available) << c.name;
  }
}

TEST(MdsEvaluation, SummaryIsWrittenWithEveryMemberInOrder) {
  // The same level reported twice still gives a single certification.
  auto entry = entry_with({"FIDO_CERTIFIED_L1", "FIDO_CERTIFIED_L1"});
  entry.description = "Model";
  entry.friendly_names = {{"en-US", "Model"}};
  entry.icon = "data:image/png;base64,AA==";
  entry.authenticator_version = 7;
  auto summary = mds::summarize_mds_entry(entry);
  // Members without content are written all the same: an empty list for the notices and null for
  // the time that was not set.
  EXPECT_EQ(mds::to_json(summary).dump(),
            R"({"description":"Model","friendlyNames":{"en-US":"Model"},"icon":"data:image/png;base64,AA==",)"
            R"("authenticatorVersion":7,"certification":"FIDO_CERTIFIED_L1","notCertified":false,)"
            R"("securityNotices":[],"updateAvailable":false,"timeOfLastStatusChange":null})");
}

// Every test gets its own shell and app handle, so an index remembered by one test cannot reach
// the next. The members are initialised in the order they are declared, and the other two need
// shell_, so it must stay first.
class MdsCacheLoadTest : public testing::Test {
 protected:
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
  std::filesystem::path json_ = shell_->app_data_dir() / "mds.json";
};

TEST_F(MdsCacheLoadTest, FileIsReadOnceAndAnInstalledCacheReplacesIt) {
  write_text(json_, cache_text(kEntry));
  auto first = mds::load_mds_cache(app_);
  ASSERT_TRUE(first);
  // With the file gone, the second load can only be answered from memory.
  std::filesystem::remove(json_);
  auto second = mds::load_mds_cache(app_);
  // Comparing the pointers proves that the same object is handed out again, not an equal copy.
  EXPECT_EQ(second.get(), first.get()) << "a deleted mds.json changes nothing until the next start";
  ASSERT_TRUE(mds::evaluate_mds_status(app_, "C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0").has_value());

  // The replacement has no entries, so the model found just above must no longer be found once it
  // is installed.
  auto replacement = std::make_shared<mds::MdsCache>();
  replacement->no = 10;
  mds::install_mds_cache(app_, replacement);
  EXPECT_EQ(mds::load_mds_cache(app_)->no, 10u);
  // Installing swaps the index for later loads but does not alter the old object: first still
  // shows number 9 while new loads show 10.
  EXPECT_EQ(first->no, 9u) << "holders keep the index they were given";
  EXPECT_FALSE(mds::evaluate_mds_status(app_, kYubiKey).has_value());
}

TEST_F(MdsCacheLoadTest, DamagedFileIsRememberedAsNoCache) {
  // The entry lacks its description, which makes the whole index unreadable.
  write_text(json_, cache_text(R"({"friendlyNames":{},"statusReports":[]})"));
  EXPECT_FALSE(mds::load_mds_cache(app_));
  // This text would load if it were read, so the next check can only fail to find a cache because
  // the first outcome was remembered.
  write_text(json_, cache_text(kEntry));
  EXPECT_FALSE(mds::load_mds_cache(app_)) << "the file is not read again";
  EXPECT_FALSE(mds::evaluate_mds_status(app_, kYubiKey).has_value());
}

TEST_F(MdsCacheLoadTest, EvaluationFindsTheModelWhateverTheAaguidsForm) {
  write_text(json_, cache_text(kEntry));
  // Both spellings lead to the same key. The first lookup loads the file and the second uses the
  // index already in memory.
  for (std::string_view aaguid : {"C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0", "c5ef55ffad9a4b9fb580adebafe026d0"}) {
    auto summary = mds::evaluate_mds_status(app_, aaguid);
    ASSERT_TRUE(summary.has_value()) << aaguid;
    EXPECT_EQ(summary->description, "YubiKey 5");
    EXPECT_EQ(summary->certification, "FIDO_CERTIFIED_L1");
    EXPECT_EQ(summary->authenticator_version, 50200u);
  }
  // All zeros give no key at all, whereas the next id is a well-formed key that differs from the
  // stored one in its last digit, 1 instead of 0. Both end as "not found", not as an error.
  EXPECT_FALSE(mds::evaluate_mds_status(app_, "00000000-0000-0000-0000-000000000000").has_value());
  EXPECT_FALSE(mds::evaluate_mds_status(app_, "c5ef55ffad9a4b9fb580adebafe026d1").has_value());
  // An empty result turns into JSON null, the form in which the lookup command answers.
  EXPECT_TRUE(mds::to_json(mds::evaluate_mds_status(app_, "c5ef55ffad9a4b9fb580adebafe026d1")).is_null());
}

TEST(MdsFileWrite, CreatesTheFolderAndLeavesNoTemporaryFile) {
  auto shell = std::make_shared<TestShell>();
  const auto dir = shell->app_data_dir() / "nested" / "deeper";
  ASSERT_TRUE(mds::write_mds_file(dir / "mds.json", "{}").ok());
  // The second write meets an existing file and must replace its whole content; the first had to
  // create two levels of folders.
  ASSERT_TRUE(mds::write_mds_file(dir / "mds.json", "{\"a\":1}").ok());
  std::vector<std::string> names;
  // The listing shows that nothing but the target remains. Storing the name as std::string relies
  // on a platform whose native path text is std::string.
  for (const auto& item : std::filesystem::directory_iterator(dir)) names.push_back(item.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"mds.json"});
  std::ifstream in(dir / "mds.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"a\":1}");
}

// Each step has its own opening words in the error. Searching backwards from position 0 is a
// "starts with" test, so whatever detail follows the colon is left open.
TEST(MdsFileWrite, FailuresNameTheStep) {
  auto shell = std::make_shared<TestShell>();
  // A plain file stands where a folder is needed, so creating "sub" below it must fail before
  // anything is written.
  const auto blocker = shell->app_data_dir() / "file";
  write_text(blocker, "x");
  auto nested = mds::write_mds_file(blocker / "sub" / "mds.json", "{}");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().rfind("保存先フォルダを作成できません: ", 0), 0u) << nested.error();
  std::filesystem::create_directories(shell->app_data_dir() / "mds.json");  // a folder where the file goes
  // The parent folder exists this time, so the first step passes and the failure comes from
  // putting a file where a folder already is.
  auto over_folder = mds::write_mds_file(shell->app_data_dir() / "mds.json", "{}");
  ASSERT_FALSE(over_folder.ok());
  EXPECT_EQ(over_folder.error().rfind("ファイルを保存できません: ", 0), 0u) << over_folder.error();
}

}  // namespace
}  // namespace app_test
