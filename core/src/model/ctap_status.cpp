/*
 * Maps CTAP status bytes to texts through one sorted table, kStatusRows, searched by find_row. The
 * functions differ in which columns they use: the console pair needs a description and may take a
 * separate name, the failure text adds the name only where the row allows it, and the rule name is
 * taken whenever a row exists. A status can therefore be UNKNOWN on the console and still have a
 * rule name. CTAPHID packet codes are a separate number space with a switch of their own.
 */
#include "model/ctap_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kUnknownName = "UNKNOWN";
constexpr std::string_view kUnknownDescription = "不明なステータス";

// One status code with its texts. An edit to `name` changes what status_error_text and
// ctap_status_rule_name return; a different name for the console alone belongs in `console_name`.
struct StatusRow {
  std::uint8_t code;
  std::string_view name;         // as failure texts carry it, for the classification rules
  std::string_view description;  // empty: the console shows the code as UNKNOWN
  bool in_error_text;            // status_error_text names it
  std::string_view console_name = {};  // where the console names the code differently
};

// Codes in ascending order.
constexpr std::array kStatusRows{
    StatusRow{0x00, "CTAP2_OK", "成功", false},
    StatusRow{0x01, "CTAP1_ERR_INVALID_COMMAND", "無効なコマンド", false},
    StatusRow{0x02, "CTAP1_ERR_INVALID_PARAMETER", "無効なパラメータ", false},
    StatusRow{0x03, "CTAP1_ERR_INVALID_LENGTH", "無効なデータ長", false},
    StatusRow{0x04, "CTAP1_ERR_INVALID_SEQ", "無効なシーケンス番号", false},
    StatusRow{0x05, "CTAP1_ERR_TIMEOUT", "タイムアウト", false},
    StatusRow{0x06, "CTAP1_ERR_CHANNEL_BUSY", "チャネルビジー", false},
    StatusRow{0x0A, "CTAP1_ERR_LOCK_REQUIRED", "チャネルロック要求", false},
    StatusRow{0x0B, "CTAP1_ERR_INVALID_CHANNEL", "", false},
    StatusRow{0x11, "CTAP2_ERR_CBOR_UNEXPECTED_TYPE", "不正なCBOR型", false},
    StatusRow{0x12, "CTAP2_ERR_INVALID_CBOR", "", false},
    StatusRow{0x13, "CTAP2_ERR_INVALID_CBOR_TYPE", "", true},
    StatusRow{0x14, "CTAP2_ERR_MISSING_PARAMETER", "", false},
    StatusRow{0x15, "CTAP2_ERR_LIMIT_EXCEEDED", "", false},
    StatusRow{0x16, "CTAP2_ERR_UNSUPPORTED_EXTENSION", "", false},
    StatusRow{0x17, "CTAP2_ERR_FP_DATABASE_FULL", "", false},
    StatusRow{0x18, "CTAP2_ERR_LARGE_BLOB_STORAGE_FULL", "ラージブロブ満杯", false},
    StatusRow{0x19, "CTAP2_ERR_CREDENTIAL_EXCLUDED", "", true},
    StatusRow{0x21, "CTAP2_ERR_PROCESSING", "", false},
    StatusRow{0x22, "CTAP2_ERR_INVALID_CREDENTIAL", "", false},
    StatusRow{0x23, "CTAP2_ERR_USER_ACTION_PENDING", "", false},
    StatusRow{0x24, "CTAP2_ERR_OPERATION_PENDING", "処理保留中", false},
    StatusRow{0x25, "CTAP2_ERR_NO_OPERATIONS", "", false},
    StatusRow{0x26, "CTAP2_ERR_UNSUPPORTED_ALGORITHM", "未対応の暗号アルゴリズム", true},
    StatusRow{0x27, "CTAP2_ERR_OPERATION_DENIED", "操作拒否", true},
    StatusRow{0x28, "CTAP2_ERR_KEY_STORE_FULL", "キーストアが満杯", true},
    StatusRow{0x29, "CTAP2_ERR_NOT_BUSY", "", false},
    StatusRow{0x2A, "CTAP2_ERR_NO_OPERATION_PENDING", "", false},
    StatusRow{0x2B, "CTAP2_ERR_UNSUPPORTED_OPTION", "未対応のオプション", true},
    StatusRow{0x2C, "CTAP2_ERR_INVALID_OPTION", "無効なオプション", true},
    StatusRow{0x2D, "CTAP2_ERR_KEEPALIVE_CANCEL", "キープアライブキャンセル", false},
    StatusRow{0x2E, "CTAP2_ERR_NO_CREDENTIALS", "クレデンシャルなし", false},
    StatusRow{0x2F, "CTAP2_ERR_USER_ACTION_TIMEOUT", "ユーザー操作タイムアウト", true},
    StatusRow{0x30, "CTAP2_ERR_NOT_ALLOWED", "", false},
    StatusRow{0x31, "CTAP2_ERR_PIN_INVALID", "PIN不正", true},
    StatusRow{0x32, "CTAP2_ERR_PIN_BLOCKED", "PINロック", true},
    StatusRow{0x33, "CTAP2_ERR_PIN_AUTH_INVALID", "PIN認証不正", true},
    StatusRow{0x34, "CTAP2_ERR_PIN_AUTH_BLOCKED", "PIN認証ブロック", true},
    StatusRow{0x35, "CTAP2_ERR_PIN_NOT_SET", "PIN未設定", true},
    // CTAP 2.1 renamed 0x36; the failure rules still search for the older name.
    StatusRow{0x36, "CTAP2_ERR_PIN_REQUIRED", "PUATトークン要求", true, "CTAP2_ERR_PUAT_REQUIRED"},
    StatusRow{0x37, "CTAP2_ERR_PIN_POLICY_VIOLATION", "PINポリシー違反", true},
    StatusRow{0x38, "CTAP2_ERR_PIN_TOKEN_EXPIRED", "PINトークン期限切れ", false},
    StatusRow{0x39, "CTAP2_ERR_REQUEST_TOO_LARGE", "リクエスト過大", false},
    StatusRow{0x3A, "CTAP2_ERR_ACTION_TIMEOUT", "アクションタイムアウト", true},
    StatusRow{0x3B, "CTAP2_ERR_UP_REQUIRED", "ユーザー存在確認(タッチ)要求", true},
    StatusRow{0x3C, "CTAP2_ERR_UV_BLOCKED", "生体認証ブロック", true},
    StatusRow{0x3D, "CTAP2_ERR_INTEGRITY_FAILURE", "完全性チェック失敗", false},
    StatusRow{0x3E, "CTAP2_ERR_INVALID_SUBCOMMAND", "無効なサブコマンド", false},
    StatusRow{0x3F, "CTAP2_ERR_UV_INVALID", "生体認証失敗", true},
    StatusRow{0x40, "CTAP2_ERR_UNAUTHORIZED_PERMISSION", "権限不足", false},
    StatusRow{0x7F, "CTAP2_ERR_OTHER", "その他のエラー", false},
};

// Binary search, so it finds codes reliably only while the table is sorted without duplicates. For
// 0x07 lower_bound stops at the row 0x0A, and the comparison of the codes turns that into null.
// The parameter is an int so that a value outside one byte, such as 0x131, finds no row instead of
// being cut down to 0x31.
const StatusRow* find_row(int status) {
  const auto it = std::lower_bound(kStatusRows.begin(), kStatusRows.end(), status,
                                   [](const StatusRow& row, int code) { return row.code < code; });
  return it != kStatusRows.end() && it->code == status ? &*it : nullptr;
}

}  // namespace

// A row without a description counts as unknown here: 0x12 gives "UNKNOWN" although it has a name.
// The views point to string literals, so they stay valid for the whole run.
std::pair<std::string_view, std::string_view> ctap_status_info(std::uint8_t status) {
  const StatusRow* row = find_row(status);
  if (!row || row->description.empty()) return {kUnknownName, kUnknownDescription};
  // Only 0x36 sets a console name, so it shows as CTAP2_ERR_PUAT_REQUIRED here.
  return {row->console_name.empty() ? row->name : row->console_name, row->description};
}

std::string ctap_status_line(std::uint8_t status) {
  const auto [name, description] = ctap_status_info(status);
  return fmt::format("0x{:02X} {} ({})", status, name, description);
}

// Uses `name` and never `console_name`: 0x36 ends with CTAP2_ERR_PIN_REQUIRED. 0x2E has a row but
// its in_error_text is false, so the text is just "response_status err = 0x2E". Setting that flag
// for a row changes the text that the rules are matched against.
std::string status_error_text(std::uint8_t status) {
  const StatusRow* row = find_row(status);
  if (!row || !row->in_error_text) return fmt::format("response_status err = 0x{:02X}", status);
  return fmt::format("response_status err = 0x{:02X} {}", status, row->name);
}

// Looks at neither the description nor in_error_text, so 0x12 gives CTAP2_ERR_INVALID_CBOR, while
// 0x07, which has no row, gives "UNKNOWN".
std::string_view ctap_status_rule_name(int status) {
  const StatusRow* row = find_row(status);
  return row ? row->name : kUnknownName;
}

// Kept apart from kStatusRows because the same number can have another name: 0x05 is
// CTAPHID_ERR_REQ_TIMEOUT here and CTAP1_ERR_TIMEOUT there. A code without a case, such as 0x0B,
// falls to CTAPHID_ERR_OTHER.
std::string_view ctaphid_error_text(std::uint8_t code) {
  switch (code) {
    case 0x01: return "CTAPHID_ERR_INVALID_CMD (無効なコマンド)";
    case 0x02: return "CTAPHID_ERR_INVALID_PAR (無効なパラメータ)";
    case 0x03: return "CTAPHID_ERR_INVALID_LEN (無効なデータ長)";
    case 0x04: return "CTAPHID_ERR_INVALID_SEQ (無効なシーケンス番号)";
    case 0x05: return "CTAPHID_ERR_REQ_TIMEOUT (リクエストタイムアウト)";
    case 0x06: return "CTAPHID_ERR_BUSY (デバイスビジー)";
    case 0x0A: return "CTAPHID_ERR_LOCK_REQUIRED (ロックが必要)";
    default: return "CTAPHID_ERR_OTHER (その他のエラー)";
  }
}

}  // namespace qxv_fido_core::fido
