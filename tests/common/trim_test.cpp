#include <gtest/gtest.h>

#include <string>

#include "corvyn/trim.h"

namespace corvyn {
namespace {

TEST(Trim, RemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  // Every White_Space code point, UTF-8 encoded.
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000",
                          "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                          "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::size_t i = 0; i < std::size(spaces); ++i) {
    std::string s = spaces[i];
    EXPECT_EQ(trim_white_space(s + s + "12 34" + s), "12 34") << "entry " << i;
  }
}

TEST(Trim, KeepsInnerSpaceAndCharactersThatOnlyLookBlank) {
  EXPECT_EQ(trim_white_space("\u3000 ピン 1234\u3000\u00a0"), "ピン 1234");
  // Zero-width space U+200B, word joiner U+2060 and BOM U+FEFF are not White_Space.
  EXPECT_EQ(trim_white_space("\u200bx\u2060"), "\u200bx\u2060");
  EXPECT_EQ(trim_white_space("\ufeffx"), "\ufeffx");
  // A character whose last byte matches a white-space byte is not cut: U+3000 is E3 80 80, U+3080 is E3 82 80.
  EXPECT_EQ(trim_white_space("x\u3080"), "x\u3080");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \u3000\t"), "");
}

TEST(Trim, StopsAtMalformedUtf8) {
  // A lone continuation byte, a truncated U+3000 and an over-long encoding of a blank are not white space.
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space("x \xe3\x80"), "x \xe3\x80");
  EXPECT_EQ(trim_white_space("\xc0\xa0x"), "\xc0\xa0x");
  EXPECT_EQ(trim_white_space("\xe3\x80 "), "\xe3\x80");
}

}  // namespace
}  // namespace corvyn
