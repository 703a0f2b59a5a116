// The one comparison form of AAGUID texts, shared by the ledger and the health check.
#include <gtest/gtest.h>

#include "qxv_fido_core/anchor.h"

namespace qxv_fido_core {
namespace {

TEST(NormalizeAaguid, DropsHyphensLowersAsciiAndTreatsNothingAndZerosAsNone) {
  struct Case {
    const char* text;
    std::optional<std::string> normalised;
  };
  const Case cases[] = {
      {"C07F1710-5A6E-4B11-9E1A-3C22410D0001", "c07f17105a6e4b119e1a3c22410d0001"},
      {"c07f17105a6e4b119e1a3c22410d0001", "c07f17105a6e4b119e1a3c22410d0001"},
      {"-A-b-", "ab"},
      {"xyz", "xyz"},  // neither length nor digits are checked
      {"Ä-01", "Ä01"},  // only ASCII letters change case
      {"", std::nullopt},
      {"----", std::nullopt},
      {"00000000-0000-0000-0000-000000000000", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_aaguid(c.text), c.normalised) << c.text;
  EXPECT_EQ(LEDGER_RP_ID.data(), ANCHOR_RP_ID.data());  // the same constant, not a copy
}

}  // namespace
}  // namespace qxv_fido_core
