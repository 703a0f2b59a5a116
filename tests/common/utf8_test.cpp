#include "corvyn/utf8.h"

#include <gtest/gtest.h>

namespace corvyn {
namespace {

TEST(Utf8, OnlyWellFormedSequencesPass) {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xBC", true},              // ü
      {"\xE6\xB0\xB4", true},          // 水
      {"\xF0\x90\x85\x91", true},      // U+10151
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC3", false},                 // cut short
      {"\xC3\x28", false},             // bad continuation
      {"\xC0\xAF", false},             // overlong "/"
      {"\xE0\x80\xAF", false},         // overlong, three bytes
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                 // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text), c.ok) << testing::PrintToString(std::string(c.text));
}

TEST(Utf8, CodePointsOfWellFormedTextAndAReplacementPerBadByte) {
  EXPECT_EQ(utf8_code_points("a\xC3\xBC\xE6\xB0\xB4\xF0\x9F\x94\x91"), std::u32string(U"a\u00FC\u6C34\U0001F511"));
  EXPECT_EQ(utf8_code_points(""), std::u32string());
  // A cut sequence and a lone continuation byte each count once, and reading goes on after them.
  EXPECT_EQ(utf8_code_points("\xE6\xB0x\x80y"), std::u32string(U"\uFFFD\uFFFDx\uFFFDy"));
}

TEST(Utf8, LossyCopyKeepsWellFormedTextAndReplacesEachBadByte) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {"a\xC3\xBC\xE6\xB0\xB4\xF0\x9F\x94\x91", "a\xC3\xBC\xE6\xB0\xB4\xF0\x9F\x94\x91"},
      {"Key \xFF", "Key \xEF\xBF\xBD"},
      {"\xE6\xB0x\x80y", "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBDy"},  // cut, then a lone continuation byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // a surrogate
      {"end\xF0\x9F", "end\xEF\xBF\xBD\xEF\xBF\xBD"},                    // cut at the end of the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.text), c.expected) << testing::PrintToString(std::string(c.text));
    EXPECT_TRUE(is_utf8(utf8_lossy(c.text)));
  }
}

}  // namespace
}  // namespace corvyn
