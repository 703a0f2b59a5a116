/*
 * Checks hexadecimal text both ways: encoding gives lower case without separators, and decoding
 * accepts either case but nothing except pairs of digits. Ids are compared as text, with only the
 * case of letters ignored.
 */
#include <gtest/gtest.h>

#include "corvyn/hex.h"

namespace corvyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, EncodesLowerCaseWithoutSeparators) {
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0f, 0xa0, 0xff, 0x5A}), "000fa0ff5a");
}

TEST(Hex, DecodesEitherCaseAndRoundTrips) {
  auto decoded = hex_decode("00Ff0aA0");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, (Bytes{0x00, 0xff, 0x0a, 0xa0}));

  // Covers all 256 byte values, so a wrong entry for any digit pair would show.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto round = hex_decode(hex_encode(all));
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(*round, all);
  EXPECT_TRUE(hex_decode("").ok());
}

TEST(Hex, RefusesAnythingButPairsOfDigits) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions count from 0. A bad character is reported ahead of an odd length: "00 ff" has five
  // characters, yet the blank at position 2 is named.
  const Case cases[] = {
      {"abc", "odd number of digits (3)"},
      {"0g", "invalid hexadecimal character at position 1"},
      {"00 ff", "invalid hexadecimal character at position 2"},
      {" 00", "invalid hexadecimal character at position 0"},
      {"00:ff", "invalid hexadecimal character at position 2"},
      {"0x00", "invalid hexadecimal character at position 1"},
      {"00\n", "invalid hexadecimal character at position 2"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(Hex, IdsCompareWithoutCaseButNothingElse) {
  EXPECT_TRUE(hex_equals_ignoring_case("00aAfF", "00AaFf"));
  // A shared prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(hex_equals_ignoring_case("00ab", "00ab0"));
  EXPECT_FALSE(hex_equals_ignoring_case("0a", "1a"));
  EXPECT_TRUE(hex_equals_ignoring_case("", ""));
}

}  // namespace
}  // namespace corvyn
