// get_mds_status, lookup_mds and lookup_mds_raw through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.h"
#include "corvyn/base64.h"

namespace app_test {
namespace {

// The next update lies in the year 2000, so the commands, which take no date from the test, report
// the index as stale. The description "From the index" shows later which source answered a raw
// lookup.
constexpr std::string_view kIndex =
    R"({"no":3,"nextUpdate":"2000-01-01","fetchedAt":"2026-12-01T00:00:00+00:00","entries":{)"
    R"("c5ef55ffad9a4b9fb580adebafe026d0":{"description":"From the index","friendlyNames":{"en":"Index"},)"
    R"("statusReports":[{"status":"REVOKED","url":"https://example.org"}]}}})";

// The encoder takes bytes, so the characters are viewed as such without a copy. The view is used
// only during the call.
std::string base64url(std::string_view text) {
  return corvyn::base64url_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class MdsCommandsTest : public CommandTest {
 protected:
  // The folder is created first because a stream opened in a missing folder would drop the text
  // without an exception.
  void write(const char* name, std::string_view text) {
    std::filesystem::create_directories(shell_->app_data_dir());
    std::ofstream(shell_->app_data_dir() / name, std::ios::binary) << text;
  }
};

TEST_F(MdsCommandsTest, StatusWithoutAndWithStoredData) {
  auto none = call("get_mds_status");
  ASSERT_TRUE(none.resolved) << none.value.dump();
  EXPECT_EQ(none.value.dump(), R"({"available":false,"no":null,"nextUpdate":null,"fetchedAt":null,"entryCount":0,)"
                               R"("isStale":false,"legalHeader":null})");

  // A second shell and app keep the first answer from influencing this one.
  auto other = std::make_shared<TestShell>();
  std::filesystem::create_directories(other->app_data_dir());
  std::ofstream(other->app_data_dir() / "mds.json") << kIndex;
  // The default takes the place of a missing answer, so an empty optional is never read.
  auto stored = invoke(make_app(other), "get_mds_status").answer.value_or(Answer{});
  ASSERT_TRUE(stored.resolved);
  EXPECT_EQ(stored.value.dump(), R"({"available":true,"no":3,"nextUpdate":"2000-01-01",)"
                                 R"("fetchedAt":"2026-12-01T00:00:00+00:00","entryCount":1,"isStale":true,)"
                                 R"("legalHeader":null})");
}

// A model that is not in the index is a normal result and resolves with null. Only leaving out the
// argument makes the command fail.
TEST_F(MdsCommandsTest, LookupAnswersTheSummaryOrNull) {
  write("mds.json", kIndex);
  auto found = call("lookup_mds", {{"aaguid", "C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0"}});
  ASSERT_TRUE(found.resolved);
  // The index entry holds just a description, names and one report; everything it lacks appears as
  // null.
  EXPECT_EQ(found.value.dump(),
            R"({"description":"From the index","friendlyNames":{"en":"Index"},"icon":null,"authenticatorVersion":null,)"
            R"("certification":null,"notCertified":false,"securityNotices":[{"status":"REVOKED","effectiveDate":null,)"
            R"("authenticatorVersion":null,"url":"https://example.org","certificationDescriptor":null}],)"
            R"("updateAvailable":false,"timeOfLastStatusChange":null})");
  auto unknown = call("lookup_mds", {{"aaguid", "00000000-0000-0000-0000-000000000001"}});
  ASSERT_TRUE(unknown.resolved);
  EXPECT_TRUE(unknown.value.is_null());
  auto missing = call("lookup_mds");
  EXPECT_FALSE(missing.resolved);
}

TEST_F(MdsCommandsTest, RawLookupPrefersTheStoredDownloadAndSortsMembers) {
  write("mds.json", kIndex);
  // The number 7 and the entry whose aaguid is a number come first and must be skipped without
  // ending the search. Members are deliberately out of order, with "z" before "metadataStatement"
  // and "b" before "a".
  const std::string payload =
      R"({"no":3,"entries":[7,{"aaguid":5},{"aaguid":"C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0","z":1,)"
      R"("metadataStatement":{"description":"Published","b":2,"a":1}}]})";
  // The second of the three dot-separated parts carries the data. Line breaks around the token and
  // padding after that part must not get in the way.
  write("mds.jwt", "\n" + base64url(R"({"alg":"none"})") + "." + base64url(payload) + "==.sig\n");
  auto published = call("lookup_mds_raw", {{"aaguid", "c5ef55ffad9a4b9fb580adebafe026d0"}});
  ASSERT_TRUE(published.resolved);
  // Members are sorted at both levels, and the aaguid keeps the spelling of the download although
  // the request used another.
  EXPECT_EQ(published.value.dump(), R"({"aaguid":"C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0",)"
                                    R"("metadataStatement":{"a":1,"b":2,"description":"Published"},"z":1})");

  // The same app now answers from the index, so the download is looked for at each call and not
  // remembered.
  std::filesystem::remove(shell_->app_data_dir() / "mds.jwt");
  auto indexed = call("lookup_mds_raw", {{"aaguid", "c5ef55ffad9a4b9fb580adebafe026d0"}});
  ASSERT_TRUE(indexed.resolved);
  // The entry's absent legal header comes back as empty text, while the other absent members are
  // null. The sorting reaches into the reports too.
  EXPECT_EQ(indexed.value.dump(),
            R"({"authenticatorVersion":null,"description":"From the index","friendlyNames":{"en":"Index"},)"
            R"("icon":null,"legalHeader":"","statusReports":[{"authenticatorVersion":null,)"
            R"("certificationDescriptor":null,"effectiveDate":null,"status":"REVOKED","url":"https://example.org"}],)"
            R"("timeOfLastStatusChange":null})");
}

TEST_F(MdsCommandsTest, RawLookupFallsBackWhenTheStoredDownloadCannotAnswer) {
  write("mds.json", kIndex);
  const std::string other_model = R"({"entries":[{"aaguid":"00000000-0000-0000-0000-000000000001"}]})";
  // The wanted entry holds a member nested 100,000 levels deep: the whole download is refused while read.
  const std::string too_deep = R"({"entries":[{"aaguid":"C5EF55FF-AD9A-4B9F-B580-ADEBAFE026D0","x":)" +
                               std::string(100'000, '[') + std::string(100'000, ']') + "}]}";
  // The rows fail at different stages: no second part, a part that cannot be decoded, text that is
  // not JSON, a valid download without the wanted model, raw bytes that are not text, and too deep
  // nesting. None of them may turn the answer into an error.
  for (const std::string& jwt : {std::string("only-one-part"), std::string("a.!!!"), "a." + base64url("not json"),
                                 "a." + base64url(other_model), std::string("a.\xff\xfe"), "a." + base64url(too_deep)}) {
    write("mds.jwt", jwt);
    auto answer = call("lookup_mds_raw", {{"aaguid", "c5ef55ffad9a4b9fb580adebafe026d0"}});
    ASSERT_TRUE(answer.resolved);
    // The default "" makes an answer without a description fail the comparison.
    EXPECT_EQ(answer.value.value("description", ""), "From the index") << jwt;
  }
  // With neither file present the command still resolves, with null.
  auto nothing = std::make_shared<TestShell>();
  auto none = invoke(make_app(nothing), "lookup_mds_raw", {{"aaguid", "c5ef55ffad9a4b9fb580adebafe026d0"}});
  ASSERT_TRUE(none.answer && none.answer->resolved);
  EXPECT_TRUE(none.answer->value.is_null());
}

}  // namespace
}  // namespace app_test
