// Rules every kind shares: PIN tests, the forced-PIN-change refusal, hexadecimal ids, the classification
// of library failures and the conversion failure of replies.
#include <gtest/gtest.h>

#include "model/hex_id.h"
#include "model/library_error_rules.h"
#include "model/pin.h"
#include "model/response.h"

namespace qxv_fido_core::fido {
namespace {

TEST(PinRules, PresenceAndTrimmedTests) {
  // Present means not empty; the trimmed test also needs a character that is not whitespace. "   "
  // is therefore present but not given, and the ideographic space U+3000 counts as whitespace just
  // as tab and newline do.
  const struct {
    std::optional<std::string> pin;
    bool present;
    bool trimmed;
  } cases[] = {
      {std::nullopt, false, false}, {"", false, false},   {"   ", true, false},
      {"\u3000", true, false},      {" 1234 ", true, true}, {"1234", true, true},
      {"\t\n", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pin_present(c.pin), c.present) << c.pin.value_or("<absent>");
    EXPECT_EQ(pin_given_trimmed(c.pin), c.trimmed) << c.pin.value_or("<absent>");
  }
}

// The refusal follows the trimmed test, not mere presence: " 1234 " is refused, while "   " passes
// as if no PIN had been entered.
TEST(PinRules, ForcedPinChangeRefusesOnlyARealPin) {
  const std::string text =
      "FORCE_PIN_CHANGE: このキーは次回 PIN 変更が必要なため、PIN を変更するまで PIN を使う操作はできません。";
  EXPECT_EQ(check_force_pin_change(true, "1234").error(), text);
  EXPECT_EQ(check_force_pin_change(true, " 1234 ").error(), text);
  EXPECT_TRUE(check_force_pin_change(true, "   "));
  EXPECT_TRUE(check_force_pin_change(true, ""));
  EXPECT_TRUE(check_force_pin_change(true, std::nullopt));
  // Without the forced change a real PIN passes, so both conditions are needed for the refusal.
  EXPECT_TRUE(check_force_pin_change(false, "1234"));
}

TEST(HexId, DecodesStrictHexWithItsDetailTexts) {
  // The length is checked before the characters: "00 11" has 5 and is reported as odd although it
  // holds a space, while "00 111" has 6 and fails on the space at index 2. Positions count bytes:
  // the two-byte é fails on its first byte, 0xC3, which is printed as the character U+00C3.
  // Newline and quote are escaped in the text. Empty input decodes to no bytes and is not an
  // error.
  const struct {
    std::string text;
    std::optional<Bytes> bytes;
    std::string detail;
  } cases[] = {
      {"", Bytes{}, ""},
      {"00ff7F", Bytes{0x00, 0xFF, 0x7F}, ""},
      {"abc", std::nullopt, "OddLength"},
      {"zz", std::nullopt, "InvalidHexCharacter { c: 'z', index: 0 }"},
      {"0g", std::nullopt, "InvalidHexCharacter { c: 'g', index: 1 }"},
      {"00 11", std::nullopt, "OddLength"},
      {"00 111", std::nullopt, "InvalidHexCharacter { c: ' ', index: 2 }"},
      {"0x00", std::nullopt, "InvalidHexCharacter { c: 'x', index: 1 }"},
      {"00:1", std::nullopt, "InvalidHexCharacter { c: ':', index: 2 }"},
      {"00:11", std::nullopt, "OddLength"},
      {"00:111", std::nullopt, "InvalidHexCharacter { c: ':', index: 2 }"},
      {"\xC3\xA9", std::nullopt, "InvalidHexCharacter { c: '\xC3\x83', index: 0 }"},
      {"0\n", std::nullopt, "InvalidHexCharacter { c: '\\n', index: 1 }"},
      {"'0", std::nullopt, "InvalidHexCharacter { c: '\\'', index: 0 }"},
  };
  for (const auto& c : cases) {
    auto decoded = hex_decode_id(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, *c.bytes);
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.detail) << c.text;
    }
  }
}

TEST(LibraryErrorRules, FirstMatchingRuleDecides) {
  // The order of the rules decides, not the position in the text: "0x36 then 0x3F" gives
  // UV_INVALID although 0x36 comes first. Matching is case-sensitive, so "0x3f" finds nothing in
  // the identify rules, while the playground rules do accept "0x2e". One status can also have a
  // different code per list: 0x2E is NO_CREDENTIALS for listing and PLAYGROUND_NO_PASSKEY for the
  // playground.
  const struct {
    const std::vector<LibraryErrorRule>& rules;
    std::string text;
    std::optional<std::string_view> code;
  } cases[] = {
      {identify_key_rules(), "getAssertion failed: 0x36", "PIN_REQUIRED"},
      {identify_key_rules(), "CTAP2_ERR_PIN_REQUIRED (0x36)", "PIN_REQUIRED"},
      {identify_key_rules(), "0x36 then 0x3F", "UV_INVALID"},
      {identify_key_rules(), "CTAP2_ERR_UV_BLOCKED (0x3C)", "UV_BLOCKED"},
      {identify_key_rules(), "CTAP2_ERR_OPERATION_DENIED (0x27)", "OPERATION_DENIED"},
      {identify_key_rules(), "FIDO_ERR_TX (-1)", std::nullopt},
      {identify_key_rules(), "0x3f", std::nullopt},
      {list_passkeys_rules(), "CTAP2_ERR_NO_CREDENTIALS (0x2E)", "NO_CREDENTIALS"},
      {playground_authenticate_rules(), "status 0x2e", "PLAYGROUND_NO_PASSKEY"},
      {playground_authenticate_rules(), "CTAP2_ERR_CREDENTIAL_EXCLUDED (0x19)", "PLAYGROUND_EXCLUDED"},
      {playground_authenticate_rules(), "CTAP2_ERR_PIN_INVALID (0x31)", "PIN_INVALID"},
      {playground_authenticate_rules(), "CTAP2_ERR_PIN_BLOCKED (0x32)", "PIN_BLOCKED"},
      {derive_hmac_secret_rules(), "FIDO_ERR_PIN_REQUIRED", "PIN_REQUIRED"},
      {derive_hmac_secret_rules(), "OPERATION_DENIED", "OPERATION_DENIED"},
      {recover_hmac_secret_rules(), "CTAP2_ERR_NO_CREDENTIALS (0x2E)", "NO_CREDENTIALS"},
      {recover_hmac_secret_rules(), "0x27", "OPERATION_DENIED"},
  };
  for (const auto& c : cases) {
    // An empty optional means that no rule matched; that is a regular outcome, here for a plain
    // transmission error.
    EXPECT_EQ(classify_library_error(c.text, c.rules), c.code) << c.text;
  }
}

TEST(Response, AReplyThatCannotBeWrittenFailsWithTheConversionText) {
  // These bytes are not valid UTF-8. The value can be built, but it cannot be written as JSON
  // text.
  auto bad = checked_response(corvyn::Json("\xFF\xFE"));
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix, which leaves the detail that follows the fixed text
  // free to vary.
  EXPECT_EQ(bad.error().rfind("応答の変換に失敗しました: ", 0), 0u) << bad.error();
  EXPECT_TRUE(checked_response(corvyn::Json("ok")));
}

}  // namespace
}  // namespace qxv_fido_core::fido
