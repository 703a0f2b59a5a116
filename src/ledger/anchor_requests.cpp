/*
 * Registers a ledger credential on a connected key and finds the record that belongs to such a
 * key. Records are split into U2F and the rest throughout, since the two groups use different
 * device requests. The verification rules are checked before a registration request is sent, so a
 * refusal here never reaches the key.
 */
#include "ledger/anchor_requests.h"

#include "corvyn/hex.h"
#include "corvyn/trim.h"
#include "device/client.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using qxv_fido_core::Bytes;

constexpr std::string_view kTouchOnlyNotAllowedText =
    "TOUCH_ONLY_NOT_ALLOWED: このキーは本人確認なしでは登録できない設定です。";
constexpr std::string_view kPinNotSetText =
    "PIN_NOT_SET: キーの登録には PIN または指紋による本人確認が必要です。先に PIN を設定してください。";
constexpr std::string_view kPinRequiredText = "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。";
constexpr std::string_view kForcePinChangeText =
    "FORCE_PIN_CHANGE: このキーは次回 PIN 変更が必要なため、PIN を変更するまで PIN を使う操作はできません。";

// A PIN of only white space counts as not given.
bool pin_given(const std::optional<std::string>& pin) { return pin && !corvyn::trim_white_space(*pin).empty(); }

}  // namespace

// Ids of the chosen protocol group in record order; a record whose id is not valid hex is skipped.
std::vector<Bytes> ledger_credential_ids(const KeyRecords& records, bool u2f) {
  std::vector<Bytes> ids;
  for (const auto& record : records) {
    if (is_u2f_protocol(record.protocol) != u2f) continue;
    auto id = corvyn::hex_decode(record.credential_id);
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

corvyn::Result<Bytes> register_anchor_credential(const qxv_fido_core::DeviceInfoDto& info, std::vector<Bytes> candidates,
                                                 const std::optional<std::string>& pin, bool allow_touch_only) {
  const bool u2f = info.protocol == "u2f";
  const bool given = pin_given(pin);
  // Built-in user verification stands in for a missing PIN and takes precedence over touch only.
  // Touch only remains for a non-U2F key with no PIN set, none given and no such verification, and
  // only if the caller allows it. A key with a PIN set but none given, and no verification, ends
  // in PIN_REQUIRED.
  const bool uv_no_pin = info.supports_user_verification && !given;
  const bool touch_only = allow_touch_only && !uv_no_pin && !info.has_pin && !given && !u2f;
  if (touch_only) {
    if (info.always_uv.value_or(false)) return corvyn::make_error(std::string(kTouchOnlyNotAllowedText));
  } else if (!given && !u2f && !uv_no_pin) {
    return corvyn::make_error(std::string(info.has_pin ? kPinRequiredText : kPinNotSetText));
  }
  // Applies only when a PIN would be used; verification without a PIN passes.
  if (given && info.force_pin_change.value_or(false)) return corvyn::make_error(std::string(kForcePinChangeText));

  if (u2f) {
    return device::send_device_request<Bytes>(qxv_fido_core::kind::RegisterKeyAnchorU2f{std::move(candidates)},
                                              device::noop_sink());
  }
  qxv_fido_core::kind::RegisterKeyAnchor request;
  request.exclude_credential_ids = std::move(candidates);
  if (given) request.pin = *pin;  // as received, never trimmed
  request.uv_without_pin = uv_no_pin;
  request.allow_touch_only = touch_only;
  return device::send_device_request<Bytes>(std::move(request), device::noop_sink());
}

bool is_already_registered_error(std::string_view error) { return error.find("ALREADY_REGISTERED") != std::string_view::npos; }

std::optional<RegisteredKeyRecord> find_record_for_connected_key(const KeyRecords& records,
                                                                 const std::vector<Bytes>& candidates, bool u2f,
                                                                 const std::optional<std::string>& pin) {
  KeyRecords kept;
  for (const auto& record : records) {
    if (is_u2f_protocol(record.protocol) == u2f) kept.push_back(record);
  }
  // A lone record of the group is returned without asking the key; the requests below serve to
  // choose among several.
  if (kept.size() == 1) return kept.front();
  std::optional<Bytes> answered;
  if (u2f) {
    auto found = device::send_device_request<std::optional<Bytes>>(
        qxv_fido_core::kind::IdentifyKeyU2fSilent{candidates}, device::noop_sink());
    if (found) answered = std::move(*found);
  } else {
    auto found = device::build_identify_request(candidates, pin);
    if (found) answered = std::move(*found);
  }
  // A failed request leaves `answered` empty, so it ends as no match and not as an error.
  if (!answered || answered->empty()) return std::nullopt;
  // Ids are compared as text, so a record matches only if it is stored in the form hex_encode
  // writes.
  const std::string hex = corvyn::hex_encode(*answered);
  for (const auto& record : kept) {
    if (record.credential_id == hex) return record;
  }
  return std::nullopt;
}

// An absent or empty description falls back to the name the device reports.
std::string ledger_product_name(const std::optional<std::string>& model_description,
                                const qxv_fido_core::DeviceInfoDto& info) {
  if (model_description && !model_description->empty()) return *model_description;
  return info.product_name;
}

}  // namespace corvyn_key_manager_lib::ledger
