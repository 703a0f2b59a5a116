// Reading a verified payload into the index: which members count, their types, and which entries are kept.
#include <gtest/gtest.h>

#include "mds/mds_payload.h"

namespace app_test {
namespace {

namespace mds = corvyn_key_manager_lib::mds;

// Passes the text's bytes with a fixed fetch time, so that a test can expect exactly that time
// back in fetched_at.
corvyn::Result<mds::MdsCache> index_of(std::string_view json) {
  return mds::build_mds_index(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
                              "2026-12-17T00:00:00+00:00");
}

// Ends at the open parenthesis because the detail of each case follows directly; the comparison
// covers only this beginning of the message.
constexpr std::string_view kInvalid = "MDS_INVALID: メタデータの形式が正しくありません (";

// Members the index uses are strict about type and may appear once, while unknown ones may hold
// anything and repeat. The expected details also separate a wrong value from a wrong type: -1 is
// an integer outside u64, so "invalid value", whereas 1.5 and "1" are "invalid type". Null is
// accepted for the optional members but not for "no".
TEST(MdsPayload, TypesAndRepeatsOfTheMembersInUse) {
  struct Case {
    std::string name;
    std::string json;
    std::string detail;  // "" when the payload is read
  } cases[] = {
      {"smallest", R"({"no":0})", ""},
      {"unknown members hold anything", R"({"no":1,"x":{"a":[1,{"b":null}]},"entries":[{"y":[[]],"metadataStatement":)"
                                        R"({"authenticatorGetInfo":{"versions":["FIDO_2_0"]}}}]})", ""},
      {"a repeated unknown member", R"({"no":1,"x":1,"x":2})", ""},
      {"null optional members", R"({"no":1,"legalHeader":null,"entries":[{"aaguid":null,"metadataStatement":null,)"
                                R"("statusReports":null}]})", ""},
      {"no missing", R"({"entries":[]})", "missing field `no`"},
      {"no negative", R"({"no":-1})", "invalid value: integer `-1`, expected u64"},
      {"no as text", R"({"no":"1"})", "invalid type: string \"1\", expected u64"},
      {"no fractional", R"({"no":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"no null", R"({"no":null})", "invalid type: null, expected u64"},
      {"no repeated", R"({"no":1,"no":2})", "duplicate field `no`"},
      {"entries not a list", R"({"no":1,"entries":{}})", "invalid type: map, expected a sequence"},
      {"entry not an object", R"({"no":1,"entries":[1]})", "invalid type: integer, expected struct RawEntry"},
      {"aaguid repeated", R"({"no":1,"entries":[{"aaguid":"a","aaguid":"b"}]})", "duplicate field `aaguid`"},
      {"statement not an object", R"({"no":1,"entries":[{"metadataStatement":[]}]})",
       "invalid type: sequence, expected struct RawStatement"},
      {"friendly name not text", R"({"no":1,"entries":[{"metadataStatement":{"friendlyNames":{"en":1}}}]})",
       "invalid type: integer `1`, expected a string"},
      {"friendly name tag repeated",
       R"({"no":1,"entries":[{"metadataStatement":{"friendlyNames":{"en":"a","en":"b"}}}]})", "duplicate field `en`"},
      {"version negative", R"({"no":1,"entries":[{"metadataStatement":{"authenticatorVersion":-2}}]})",
       "invalid value: integer `-2`, expected u64"},
      {"report without status", R"({"no":1,"entries":[{"statusReports":[{"url":"u"}]}]})", "missing field `status`"},
      {"report status not text", R"({"no":1,"entries":[{"statusReports":[{"status":true}]}]})",
       "invalid type: boolean `true`, expected a string"},
      {"report not an object", R"({"no":1,"entries":[{"statusReports":["FIDO_CERTIFIED"]}]})",
       "invalid type: string, expected struct StatusReport"},
      {"not an object", R"([])", "invalid type: sequence, expected struct RawPayload"},
      {"text after the object", R"({"no":1} x)", "invalid JSON"},
      {"invalid UTF-8", "{\"no\":1,\"legalHeader\":\"\xc3\x28\"}", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto index = index_of(c.json);
    // An empty detail marks a payload that must be read, so there is no error text to compare.
    if (c.detail.empty()) {
      EXPECT_TRUE(index.ok()) << c.name << ": " << (index ? "" : index.error());
      continue;
    }
    // Ends the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(index.ok()) << c.name;
    // rfind with position 0 can match only at the start, which makes it a prefix test; the name of
    // the case tells which row failed.
    EXPECT_EQ(index.error().rfind(std::string(kInvalid) + c.detail, 0), 0u) << c.name << ": " << index.error();
  }
}

// Six entries go in and two come out. Members also come in varying order, with "aaguid" after the
// statement in some entries, so an entry can be judged only once it has been read to its end.
TEST(MdsPayload, EntriesKeptAndWhatTheyHold) {
  auto index = index_of(R"({"legalHeader":"Top","no":18446744073709551615,"nextUpdate":"2027-01-01","entries":[)"
                        R"({"aaguid":"00000000-0000-0000-0000-000000000000","metadataStatement":{"description":"zero"}},)"
                        R"({"aaguid":"11111111-1111-1111-1111-111111111111"},)"
                        R"({"aaid":"1234#5678","metadataStatement":{"description":"uaf"}},)"
                        R"({"metadataStatement":{"description":"first","icon":"data:image/png;base64,AAAA"},)"
                        R"("aaguid":"AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA"},)"
                        R"({"timeOfLastStatusChange":"2024-01-02","statusReports":[{"status":"FIDO_CERTIFIED_L2",)"
                        R"("effectiveDate":"2024-01-01","authenticatorVersion":5,"url":"https://u","certificationDescriptor":"d",)"
                        R"("extra":1},{"status":"REVOKED"}],"aaguid":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","metadataStatement":)"
                        R"({"legalHeader":"L","description":"second","friendlyNames":{"ja-JP":"二","en-US":"Two"},)"
                        R"("authenticatorVersion":7,"icon":"https://example.org/icon.png"}},)"
                        R"({"aaguid":"bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb","metadataStatement":{"icon":"data:image/"}}]})");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->legal_header, "Top");
  // 18446744073709551615 is 2^64 - 1, the largest u64; a detour through a signed or floating-point
  // type would change it.
  EXPECT_EQ(index->no, 18446744073709551615u);
  EXPECT_EQ(index->next_update, "2027-01-01");
  EXPECT_EQ(index->fetched_at, "2026-12-17T00:00:00+00:00");
  ASSERT_EQ(index->entries.size(), 2u) << "all-zero AAGUID, no statement and AAID-only entries are left out";
  // Keys are lower-case hex without hyphens, so the hyphenated upper-case spelling and the plain
  // lower-case one meet in this key, and the entry described as "first" gives way to "second".
  const auto& a = index->entries.at("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(a.description, "second") << "a later entry of the same key replaces the earlier one";
  EXPECT_EQ(a.legal_header, "L");
  // The map sorts by language tag, so "ja-JP" standing first in the input makes no difference.
  EXPECT_EQ(a.friendly_names, (std::map<std::string, std::string>{{"en-US", "Two"}, {"ja-JP", "二"}}));
  EXPECT_EQ(a.authenticator_version, 7u);
  // The replaced entry had a usable data: icon. Finding none here shows that the later entry takes
  // over whole and is not merged with the earlier one.
  EXPECT_FALSE(a.icon) << "a web address is not kept as icon";
  EXPECT_EQ(a.time_of_last_status_change, "2024-01-02");
  // Must hold before the reports are indexed below.
  ASSERT_EQ(a.status_reports.size(), 2u);
  EXPECT_EQ(a.status_reports[0].status, "FIDO_CERTIFIED_L2");
  EXPECT_EQ(a.status_reports[0].effective_date, "2024-01-01");
  // The report's version 5 and the statement's version 7 share a member name but are stored apart.
  EXPECT_EQ(a.status_reports[0].authenticator_version, 5u);
  EXPECT_EQ(a.status_reports[0].url, "https://u");
  EXPECT_EQ(a.status_reports[0].certification_descriptor, "d");
  EXPECT_EQ(a.status_reports[1].status, "REVOKED");
  // A report needs only its status; the members it leaves out stay unset and do not become empty
  // text.
  EXPECT_FALSE(a.status_reports[1].url);
  const auto& b = index->entries.at("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  // "data:image/" is exactly eleven characters, so the prefix alone qualifies, with no image type
  // or data behind it.
  EXPECT_EQ(b.icon, "data:image/") << "eleven bytes are enough";
  EXPECT_TRUE(b.status_reports.empty());
  EXPECT_FALSE(b.time_of_last_status_change);
}

}  // namespace
}  // namespace app_test
