// The counts a reply may announce, by request: refused above what the key can hold, wherever and however
// often the member appears, and left alone in replies where libfido2 does not read them as a count.
#include "model/announced_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvyn/hex.h"

namespace qxv_fido_core::fido {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  auto bytes = corvyn::hex_decode(hex);
  EXPECT_TRUE(bytes) << hex;
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// Requests: the CTAP command byte, then the parameters.
const std::string kRpsBegin = "0a" "a10102";          // credential management {1: enumerateRPsBegin}
const std::string kRpsBeginPreview = "41" "a10102";   // the same under the preview command byte
const std::string kCredentialsBegin = "0a" "a20104" "02a1015820" + std::string(64, '0');
const std::string kMetadata = "0a" "a10101";          // {1: getCredsMetadata}
const std::string kDiscoverableAssertion = "02" "a2" "016161" "025820" + std::string(64, '0');
// {1: "a", 2: hash, 3: two credential descriptors}
const std::string kTwoAllowedAssertion = "02" "a3" "016161" "025820" + std::string(64, '0') +
                                         "0382" "a2626964410164747970656a7075626c69632d6b6579"
                                         "a2626964410264747970656a7075626c69632d6b6579";

TEST(AnnouncedCounts, EachCountIsLimitedWhereLibfido2ReadsIt) {
  const struct {
    const char* what;
    std::string request;
    std::string body;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {"totalRPs at the ceiling", kRpsBegin, "a105192710", nullptr},
      {"totalRPs one above", kRpsBegin, "a105192711", "totalRPs announces 10001, more than the key can hold (10000)"},
      {"totalRPs under the preview command byte", kRpsBeginPreview, "a1051a02faf080", "totalRPs announces 50000000"},
      {"totalCredentials", kCredentialsBegin, "a1091a000f4240", "totalCredentials announces 1000000"},
      {"a repeated member after a small one", kRpsBegin, "a20501051a02faf080", "totalRPs announces 50000000"},
      {"a key in a wider encoding", kRpsBegin, "a118051a02faf080", "totalRPs announces 50000000"},
      {"an indefinite map", kRpsBegin, "bf051a02faf080ff", "totalRPs announces 50000000"},
      {"numberOfCredentials without an allow list", kDiscoverableAssertion, "a1051a000f4240",
       "numberOfCredentials announces 1000000, more than the key can hold (10000)"},
      {"numberOfCredentials within the allow list", kTwoAllowedAssertion, "a10502", nullptr},
      {"numberOfCredentials beyond the allow list", kTwoAllowedAssertion, "a10503",
       "numberOfCredentials announces 3, more than the request allowed (2)"},
      {"member 5 of getNextAssertion is no count", "08", "a1051a02faf080", nullptr},
      {"member 5 of makeCredential is no count", "01a0", "a1051a02faf080", nullptr},
      {"a count that is not an unsigned integer", kRpsBegin, "a1053a02faf080", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnnouncedCountLimits limits;
    const auto checked = limits.check(bytes_of(c.request), bytes_of(c.body));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
    }
  }
}

// The credential metadata of the same key lowers the limit of its listings to existing + remaining, never
// raises it above the ceiling.
TEST(AnnouncedCounts, TheMetadataReplyBoundsTheListingsThatFollow) {
  AnnouncedCountLimits limits;
  EXPECT_TRUE(limits.check(bytes_of(kRpsBegin), bytes_of("a1051903e8")));  // 1000 before any metadata
  ASSERT_TRUE(limits.check(bytes_of(kMetadata), bytes_of("a201030202")));  // 3 existing, 2 remaining
  EXPECT_TRUE(limits.check(bytes_of(kCredentialsBegin), bytes_of("a10905")));
  auto refused = limits.check(bytes_of(kRpsBegin), bytes_of("a10506"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "totalRPs announces 6, more than the key can hold (5)");

  AnnouncedCountLimits huge;
  ASSERT_TRUE(huge.check(bytes_of(kMetadata), bytes_of("a2011bffffffffffffffff0205")));
  EXPECT_FALSE(huge.check(bytes_of(kRpsBegin), bytes_of("a105192711")));
}

}  // namespace
}  // namespace qxv_fido_core::fido
