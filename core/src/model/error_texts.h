#pragma once
// Error texts the core's kinds share. Coded texts start with the code the page maps to its own message.
#include <string_view>

namespace qxv_fido_core::fido {

inline constexpr std::string_view kNoDeviceText = "FIDO セキュリティキーが接続されていません。";
inline constexpr std::string_view kSelectedDeviceGoneText =
    "SELECTED_DEVICE_GONE: 選択中のセキュリティキーが見つかりません。取り外された可能性があります。";
inline constexpr std::string_view kMultipleDevicesText =
    "MULTIPLE_DEVICES: 複数のセキュリティキーが接続されています。初期化するキーだけを接続してください。";
inline constexpr std::string_view kForcePinChangeText =
    "FORCE_PIN_CHANGE: このキーは次回 PIN 変更が必要なため、PIN を変更するまで PIN を使う操作はできません。";
inline constexpr std::string_view kUserActionTimeoutText =
    "USER_ACTION_TIMEOUT: キーのタッチ待機時間がタイムアウトしました。";
// A PIN is handed to the key as a C string; a NUL inside it would silently cut it short.
inline constexpr std::string_view kPinContainsNulText = "PIN に使用できない文字 (U+0000) が含まれています。";

}  // namespace qxv_fido_core::fido
