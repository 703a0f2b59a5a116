/*
 * Checks the error texts in both directions: building them from a code, a detail or a record id,
 * and reading the code back from a finished text.
 */
#include <gtest/gtest.h>

#include "corvyn/error_text.h"

namespace corvyn {
namespace {

TEST(ErrorText, BuildsTheThreeForms) {
  EXPECT_EQ(coded_error("PIN_REQUIRED", "PIN を入力してください。"), "PIN_REQUIRED: PIN を入力してください。");
  EXPECT_EQ(detailed_error("PIN の新規設定に失敗しました", "FIDO_ERR_PIN_POLICY_VIOLATION"),
            "PIN の新規設定に失敗しました: FIDO_ERR_PIN_POLICY_VIOLATION");
  EXPECT_EQ(record_error("REREGISTER_OTHER_RECORD", "rec-42", "別の記録です。"),
            "REREGISTER_OTHER_RECORD:rec-42: 別の記録です。");
}

TEST(ErrorText, ReadsTheCodeBackOnlyFromCodedTexts) {
  struct Case {
    const char* text;
    std::optional<std::string_view> code;
  };
  // A code is upper case, may hold digits and ends at the first colon, so a record id after it is
  // not part of it. "U2F_VERSION が失敗しました" starts like a code but has other text before its colon,
  // so it yields none.
  const Case cases[] = {
      {"PIN_REQUIRED: PIN を入力してください。", "PIN_REQUIRED"},
      {"REREGISTER_NOT_NEEDED:rec-1: 登録済みです。", "REREGISTER_NOT_NEEDED"},
      {"U2F_UNSUPPORTED: U2F 専用キーです。", "U2F_UNSUPPORTED"},
      {"FIDO セキュリティキーが接続されていません。", std::nullopt},
      {"HID API 初期化エラー: device busy", std::nullopt},
      {"U2F_VERSION が失敗しました: SW=0x6d00", std::nullopt},
      {"pin_required: lower case is no code", std::nullopt},
      {": empty code", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace corvyn
