// The pieces of the raw command that need no key: status texts, command bytes, read budget, payload text
// and the CBOR rendering.
#include <gtest/gtest.h>

#include "corvyn/hex.h"
#include "model/cbor_display.h"
#include "model/ctap_status.h"
#include "model/hex_id.h"
#include "model/library_error.h"
#include "model/library_error_rules.h"
#include "operations/raw_command.h"

namespace qxv_fido_core::fido {
namespace {

// Each row checks two texts built from the same status byte, and the two do not share one set of
// names. 0x13 is UNKNOWN on the console yet keeps a CTAP2 name in the failure text, while 0x2E has
// a console name and only the bare number in the failure text. A change to one text therefore must
// not be copied blindly to the other.
TEST(CtapStatusTexts, ConsoleLineAndFailureTextOfEachCode) {
  const struct {
    std::uint8_t status;
    const char* line;
    const char* error_text;
  } cases[] = {
      {0x00, "0x00 CTAP2_OK (成功)", "response_status err = 0x00"},
      {0x01, "0x01 CTAP1_ERR_INVALID_COMMAND (無効なコマンド)", "response_status err = 0x01"},
      {0x0B, "0x0B UNKNOWN (不明なステータス)", "response_status err = 0x0B"},
      {0x13, "0x13 UNKNOWN (不明なステータス)", "response_status err = 0x13 CTAP2_ERR_INVALID_CBOR_TYPE"},
      {0x19, "0x19 UNKNOWN (不明なステータス)", "response_status err = 0x19 CTAP2_ERR_CREDENTIAL_EXCLUDED"},
      {0x2E, "0x2E CTAP2_ERR_NO_CREDENTIALS (クレデンシャルなし)", "response_status err = 0x2E"},
      {0x31, "0x31 CTAP2_ERR_PIN_INVALID (PIN不正)", "response_status err = 0x31 CTAP2_ERR_PIN_INVALID"},
      {0x36, "0x36 CTAP2_ERR_PUAT_REQUIRED (PUATトークン要求)", "response_status err = 0x36 CTAP2_ERR_PIN_REQUIRED"},
      {0x38, "0x38 CTAP2_ERR_PIN_TOKEN_EXPIRED (PINトークン期限切れ)", "response_status err = 0x38"},
      {0x3B, "0x3B CTAP2_ERR_UP_REQUIRED (ユーザー存在確認(タッチ)要求)", "response_status err = 0x3B CTAP2_ERR_UP_REQUIRED"},
      {0x3F, "0x3F CTAP2_ERR_UV_INVALID (生体認証失敗)", "response_status err = 0x3F CTAP2_ERR_UV_INVALID"},
      {0x40, "0x40 CTAP2_ERR_UNAUTHORIZED_PERMISSION (権限不足)", "response_status err = 0x40"},
      {0x41, "0x41 UNKNOWN (不明なステータス)", "response_status err = 0x41"},
      {0x7F, "0x7F CTAP2_ERR_OTHER (その他のエラー)", "response_status err = 0x7F"},
      {0x80, "0x80 UNKNOWN (不明なステータス)", "response_status err = 0x80"},
      {0xFF, "0xFF UNKNOWN (不明なステータス)", "response_status err = 0xFF"},
  };
  for (const auto& c : cases) {
    // The cast makes a failing row print its status as a number, since a std::uint8_t would be
    // streamed as a character.
    EXPECT_EQ(ctap_status_line(c.status), c.line) << int(c.status);
    EXPECT_EQ(status_error_text(c.status), c.error_text) << int(c.status);
  }
}

// The console calls 0x36 by its newer name; every failure text of the core still carries the name the
// classification rules look for.
TEST(CtapStatusTexts, PinRequiredIsStillClassifiedWhateverTheConsoleCallsIt) {
  // Both text builders are run through the same rules, because either may supply the text that
  // gets classified. For 0x36 the rules must give PIN_REQUIRED although the console line says
  // PUAT_REQUIRED.
  for (const std::string& text : {status_error_text(0x36), library_error_text(0x36)}) {
    EXPECT_EQ(classify_library_error(text, identify_key_rules()), "PIN_REQUIRED") << text;
  }
  EXPECT_EQ(classify_library_error(status_error_text(0x3C), identify_key_rules()), "UV_BLOCKED");
  // The failure text for 0x2E is only "response_status err = 0x2E", so this result has to come
  // from the number and not from a status name.
  EXPECT_EQ(classify_library_error(status_error_text(0x2E), list_passkeys_rules()), "NO_CREDENTIALS");
}

// The last two codes, 0x0B and 0x7F, share one text, so a code without its own name still gives a
// readable message.
TEST(CtapStatusTexts, CtaphidErrorPacketCodes) {
  EXPECT_EQ(ctaphid_error_text(0x01), "CTAPHID_ERR_INVALID_CMD (無効なコマンド)");
  EXPECT_EQ(ctaphid_error_text(0x04), "CTAPHID_ERR_INVALID_SEQ (無効なシーケンス番号)");
  EXPECT_EQ(ctaphid_error_text(0x06), "CTAPHID_ERR_BUSY (デバイスビジー)");
  EXPECT_EQ(ctaphid_error_text(0x0A), "CTAPHID_ERR_LOCK_REQUIRED (ロックが必要)");
  EXPECT_EQ(ctaphid_error_text(0x0B), "CTAPHID_ERR_OTHER (その他のエラー)");
  EXPECT_EQ(ctaphid_error_text(0x7F), "CTAPHID_ERR_OTHER (その他のエラー)");
}

// The caller's cmd_code counts only for the type "raw", where it is sent unchanged: 0x10 stays
// 0x10 and gains no high bit. "Cbor" with 0x10 still sends 0x90. An unknown or empty type, and
// "raw" without a code, fall back to 0x90.
TEST(RawCommandRequest, CommandByteFromTheTypeInAnyCase) {
  const struct {
    const char* type;
    std::optional<std::uint8_t> cmd_code;
    std::uint8_t sent;
  } cases[] = {
      {"cbor", std::nullopt, 0x90}, {"CBOR", std::nullopt, 0x90}, {"Cbor", 0x10, 0x90},
      {"msg", std::nullopt, 0x83},  {"WINK", std::nullopt, 0x88}, {"ping", std::nullopt, 0x81},
      {"init", std::nullopt, 0x86}, {"raw", std::nullopt, 0x90},  {"Raw", 0x10, 0x10},
      {"raw", 0xC1, 0xC1},          {"foo", 0x81, 0x90},          {"", std::nullopt, 0x90},
  };
  for (const auto& c : cases) {
    CtapCommandRequest request;
    request.command_type = c.type;
    request.cmd_code = c.cmd_code;
    EXPECT_EQ(raw_command_byte(request), c.sent) << c.type;
  }
}

// The budget is ten reads plus one for each full 100 ms, with the remainder dropped: 99 gives 10,
// 100 gives 11 and 15000 gives 160. A missing timeout counts as 15000.
TEST(RawCommandRequest, ReadBudgetAndKeepaliveMessages) {
  EXPECT_EQ(raw_read_budget(15000), 160u);
  EXPECT_EQ(raw_read_budget(0), 10u);
  EXPECT_EQ(raw_read_budget(99), 10u);
  EXPECT_EQ(raw_read_budget(100), 11u);
  EXPECT_EQ(raw_read_budget(std::nullopt), 160u);
  EXPECT_EQ(keepalive_message(1), "処理中 (Processing)...");
  EXPECT_EQ(keepalive_message(2), "キーのタッチを待機しています (User Presence needed)...");
  // A keep-alive status without its own message is shown as two upper-case hex digits.
  EXPECT_EQ(keepalive_message(0x1a), "KeepAlive status: 0x1A");
}

TEST(RawCommandPayload, WhiteSpaceAndColonsAreIgnoredAndEitherCaseIsRead) {
  const struct {
    std::string text;
    std::string stripped;
  } cases[] = {
      {"06 A2:01\t01", "06A201" "01"},
      {"  \n", ""},
      {"0a\r\n0B", "0a0B"},
      {"de\u3000ad\u00a0be\u2028ef", "deadbeef"},  // full-width blank, no-break space, line separator
      {"ab::cd", "abcd"},
      {"a\xff" "b", "a\xff" "b"},  // a stray byte is kept for the decoder to refuse
  };
  // Stripping neither changes letter case nor checks digits. Validation is left to the decoder
  // that runs next.
  for (const auto& c : cases) EXPECT_EQ(strip_hex_input(c.text), c.stripped) << c.text;

  auto bytes = hex_decode_id(strip_hex_input("06 A2:01 01"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0x06, 0xA2, 0x01, 0x01}));
  // The blank is removed before the length is checked, so a single digit remains and the error is
  // OddLength.
  EXPECT_EQ(hex_decode_id(strip_hex_input("0 ")).error(), "OddLength");
  // The index refers to the stripped text: "01 0g" becomes "010g", where g is at 3, although it
  // stood at 4 in the input.
  EXPECT_EQ(hex_decode_id(strip_hex_input("01 0g")).error(), "InvalidHexCharacter { c: 'g', index: 3 }");
}

// Uses EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void. A
// failed decode is recorded here and gives a null Json, so the caller can still dump it.
corvyn::Json display(const std::string& hex) {
  auto bytes = corvyn::hex_decode(hex);
  EXPECT_TRUE(bytes) << hex;
  auto json = decode_cbor_for_display(*bytes);
  EXPECT_TRUE(json) << hex;
  return json ? *json : corvyn::Json();
}

// Labels carry the key in hex, so 21 becomes "15 (...)", while 22 has no label and stays decimal.
// Members come out sorted by key text and not in input order: 0, 22, -1 are written as -1, 0, 22.
TEST(CborDisplay, GetInfoLabelsAtEveryDepthAndOtherKeysAsText) {
  // {1: ["FIDO_2"]}
  EXPECT_EQ(display("a1018166464944" "4f5f32").dump(), R"j({"01 (versions)":["FIDO_2"]})j");
  // {0: 1, 22: 2, -1: 3, h'0a0b': 4, "x": {21: true, 3: h'ff'}}
  EXPECT_EQ(display("a5" "0001" "1602" "2003" "420a0b04" "6178a2" "15f5" "0341ff").dump(),
            R"j({"-1":3,"0":1,"0a0b":4,"22":2,"x":{"03 (aaguid)":"ff","15 (vendorPrototypeConfigCommands)":true}})j");
  // A later member with the same key text wins; keys of other kinds get a diagnostic text.
  EXPECT_EQ(display("a3" "0101" "0102" "f403").dump(), R"j({"01 (versions)":2,"false":3})j");
}

TEST(CborDisplay, ValuesOfEachKind) {
  EXPECT_EQ(display("d81801").dump(), R"j({"_cborTag":24,"value":1})j");
  EXPECT_EQ(display("1bffffffffffffffff").dump(), "18446744073709551615");
  EXPECT_EQ(display("3b7fffffffffffffff").dump(), "-9223372036854775808");
  // A CBOR negative stands for -1 - n. With n = 2^63 - 1 the result is the lowest signed 64-bit
  // value and stays a number; one step further no longer fits, so it is written as a decimal
  // string.
  EXPECT_EQ(display("3b8000000000000000").dump(), R"j("-9223372036854775809")j");
  EXPECT_EQ(display("3bffffffffffffffff").dump(), R"j("-18446744073709551616")j");
  EXPECT_EQ(display("83f6f5f4").dump(), "[null,true,false]");
  EXPECT_EQ(display("f93e00").dump(), "1.5");
  // JSON has no NaN, so null takes its place.
  EXPECT_EQ(display("f97e00").dump(), "null");  // NaN
  // The chunks 0102 and 03 are joined before they are turned into hex.
  EXPECT_EQ(display("5f4201024103ff").dump(), R"j("010203")j");  // indefinite byte string
  EXPECT_EQ(display("0102").dump(), "1");                     // bytes after the first item are ignored
  EXPECT_EQ(display("84f7f0f818f8ff").dump(), "[null,null,null,null]");  // undefined and simple values
}

// The result must be without a value here, which differs from an undefined item: that one decodes
// and is shown as null.
TEST(CborDisplay, UndecodableBytesGiveNothing) {
  for (const char* hex : {"", "a2", "5f", "ff", "62c328"}) {  // empty, cut short, lone break, bad UTF-8
    auto bytes = corvyn::hex_decode(hex);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(decode_cbor_for_display(*bytes)) << hex;
  }
}

}  // namespace
}  // namespace qxv_fido_core::fido
