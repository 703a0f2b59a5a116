/*
 * Carries out the fingerprint operations on a freshly opened key and words their failures for the
 * user. Each operation tries its bio command, and on failure flips the command byte on the same
 * handle and tries once more. The PIN operations open the key through open_for_pin and skip the
 * second attempt after a PIN refusal. Template ids are hex text for callers and bytes for the key.
 */
#include "operations/fingerprints.h"

#include <fmt/format.h>

#include "corvyn/hex.h"
#include "operations/bio_library.h"
#include "transport/fido_key.h"
#include "model/hex_id.h"
#include "model/pin.h"

namespace qxv_fido_core::fido {
namespace {

// The statuses a key without enrolments answers enumerateEnrollments with.
constexpr std::uint8_t kCtapInvalidOption = 0x2C;
constexpr std::uint8_t kCtapNoCredentials = 0x2E;

constexpr std::string_view kNoFriendlyNameText =
    "KEY_DOES_NOT_SUPPORT_FRIENDLY_NAME: このセキュリティキーはハードウェア内への指紋名保存に対応していません。";

// An unlisted kind gives "unknown" rather than failing the whole sensor query.
std::string fingerprint_kind_text(std::uint8_t kind) {
  switch (kind) {
    case 1: return "touch";
    case 2: return "swipe";
    default: return "unknown";
  }
}

// Renaming and removal call this before opening the key, so a malformed id costs no exchange and
// no PIN retry.
corvyn::Result<Bytes> decode_template_id(std::string_view template_id) {
  auto id = hex_decode_id(template_id);
  if (!id) return corvyn::make_error(fmt::format("無効なテンプレートIDです: {}", id.error()));
  return id;
}

// The selected key opened, after the forced-PIN-change refusal.
corvyn::Result<OpenedFidoKey> open_for_pin(const std::string& pin) {
  auto key = open_fido_device(hid::call_budget(hid::kFidoExchangesTimeoutMs));
  if (!key) return corvyn::make_error(key.error());
  // Checked before any bio command, so that a refused PIN is not sent with one.
  if (auto allowed = check_force_pin_change(key->force_pin_change, pin); !allowed) {
    return corvyn::make_error(allowed.error());
  }
  return key;
}

std::vector<FingerprintEntryDto> to_entries(const std::vector<EnrolledTemplate>& templates) {
  std::vector<FingerprintEntryDto> entries;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    // A missing name is replaced by its one-based position, so an unnamed third template shows as
    // "指紋 3". The number is not stored on the key and can shift after a removal; an empty name
    // that is present stays empty.
    entries.push_back({corvyn::hex_encode(templates[i].id),
                       templates[i].name ? *templates[i].name : fmt::format("指紋 {}", i + 1)});
  }
  return entries;
}

}  // namespace

bool is_no_enrolments_answer(const CtapFailure& failure) {
  return failure.status == kCtapNoCredentials || failure.status == kCtapInvalidOption;
}

corvyn::Result<BioSensorInfoDto> get_bio_sensor_info() {
  auto key = open_fido_device(hid::call_budget(hid::kFidoExchangesTimeoutMs));
  if (!key) return corvyn::make_error(key.error());
  auto info = read_bio_sensor_info(*key);
  if (!info) {
    // No PIN is involved, so any failure may be tried again. The error reported is the second one.
    flip_bio_switch(*key);
    info = read_bio_sensor_info(*key);
    if (!info) return corvyn::make_error(fmt::format("指紋センサー情報の取得に失敗しました: {}", info.error()));
  }
  return BioSensorInfoDto{fingerprint_kind_text(info->fingerprint_kind), info->max_capture_samples,
                          info->max_name_length};
}

corvyn::Result<std::vector<FingerprintEntryDto>> enumerate_fingerprints(const std::string& pin) {
  auto key = open_for_pin(pin);
  if (!key) return corvyn::make_error(key.error());
  auto first = read_bio_templates(*key, pin);
  if (first) return to_entries(*first);
  // Tested before the flip, since "no enrolments" is an answer and not a failure of the command
  // byte.
  if (is_no_enrolments_answer(first.failure())) return std::vector<FingerprintEntryDto>{};
  const std::string first_error = first.failure().text;
  // Quotes the first attempt even after the second has failed as well.
  const auto failed = [&] { return corvyn::make_error(fmt::format("登録済み指紋一覧の取得に失敗しました: {}", first_error)); };
  if (is_pin_refusal(first_error)) return failed();
  flip_bio_switch(*key);
  auto second = read_bio_templates(*key, pin);
  if (second) return to_entries(*second);
  if (is_no_enrolments_answer(second.failure())) return std::vector<FingerprintEntryDto>{};
  return failed();
}

corvyn::Result<void> set_fingerprint_name(std::string_view template_id, const std::string& name,
                                          const std::string& pin) {
  auto id = decode_template_id(template_id);
  if (!id) return corvyn::make_error(id.error());
  auto key = open_for_pin(pin);
  if (!key) return corvyn::make_error(key.error());
  // Only a successful read that gives 0 stops the rename. If the read itself fails, for instance
  // because the key knows only the other command byte, the rename still goes ahead and does its
  // own flip.
  if (auto info = read_bio_sensor_info(*key); info && info->max_name_length == 0) {
    return corvyn::make_error(std::string(kNoFriendlyNameText));
  }
  auto first = set_bio_template_name(*key, *id, name, pin);
  if (first) return {};
  // A refused PIN is not tried again: the second attempt would cost another PIN retry.
  if (is_pin_refusal(first.error())) {
    return corvyn::make_error(fmt::format("指紋の名前変更に失敗しました: {}", first.error()));
  }
  flip_bio_switch(*key);
  auto second = set_bio_template_name(*key, *id, name, pin);
  if (second) return {};
  // Both texts are given, since either command byte may be the one the key understands.
  return corvyn::make_error(
      fmt::format("指紋の名前変更に失敗しました (1st: {}, 2nd: {})", first.error(), second.error()));
}

corvyn::Result<void> remove_fingerprint(std::string_view template_id, const std::string& pin) {
  auto id = decode_template_id(template_id);
  if (!id) return corvyn::make_error(id.error());
  auto key = open_for_pin(pin);
  if (!key) return corvyn::make_error(key.error());
  auto first = remove_bio_template(*key, *id, pin);
  if (first) return {};
  const auto failed = [&] { return corvyn::make_error(fmt::format("指紋の削除に失敗しました: {}", first.error())); };
  // A refused PIN is not tried again: the second attempt would cost another PIN retry.
  if (is_pin_refusal(first.error())) return failed();
  flip_bio_switch(*key);
  // The second error is dropped; failed() reports the first.
  if (remove_bio_template(*key, *id, pin)) return {};
  return failed();
}

}  // namespace qxv_fido_core::fido
