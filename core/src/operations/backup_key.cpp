/*
 * Creates, and later recovers, a 32-byte secret that a security key derives from a credential and
 * a salt. Creation opens the key to read its details, releases it for the registration and opens
 * it again for the derivation. Recovery needs one assertion with the stored credential id and
 * salt. Both paths go through hmac_assertion, which keeps a failure reported by the library apart
 * from a missing output, so each path can word the failure for its own user.
 */
#include "operations/backup_key.h"

#include <fido.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "transport/assertion.h"
#include "corvyn/hex.h"
#include "corvyn/secure_random.h"
#include "model/ctap_status.h"
#include "model/library_error.h"
#include "model/pin.h"
#include "operations/key_anchor.h"
#include "operations/make_credential.h"
#include "transport/fido_key.h"
#include "transport/selection.h"
#include "transport/pin_protocol_one.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kOperationDeniedText = "OPERATION_DENIED: セキュリティキーにより操作が拒否されました。";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string registration_failure_text(const std::string& text) {
  // The failure arrives as text, so either the status number or the name selects the fixed
  // message. Other texts are passed on behind a general prefix.
  if (contains(text, "0x36") || contains(text, "PIN_REQUIRED")) {
    return "PIN_REQUIRED: バックアップ用暗号鍵の作成には PIN の入力が必要です。";
  }
  if (contains(text, "0x27") || contains(text, "OPERATION_DENIED")) return std::string(kOperationDeniedText);
  return fmt::format("バックアップ用暗号鍵の作成に失敗しました: {}", text);
}

std::string restore_failure_text(const std::string& text) {
  // The match is case-sensitive, so the number must be written 0x2E. The key gives this status
  // when it does not know the credential id, hence the hint at another or a reset key.
  if (contains(text, "0x2E") || contains(text, "NO_CREDENTIALS")) {
    return "NO_CREDENTIALS: 暗号化に使用したセキュリティキーとは異なるキーが接続されているか、初期化されています。";
  }
  if (contains(text, "0x36") || contains(text, "PIN_REQUIRED")) {
    return "PIN_REQUIRED: 復号鍵の取得には PIN の入力が必要です。";
  }
  if (contains(text, "0x27") || contains(text, "OPERATION_DENIED")) return std::string(kOperationDeniedText);
  return fmt::format("復号鍵の導出に失敗しました: {}", text);
}

bool lists_hmac_secret(const fido_cbor_info_t* info) {
  char** names = fido_cbor_info_extensions_ptr(info);
  for (std::size_t i = 0; i < fido_cbor_info_extensions_len(info); ++i) {
    // Whole names are compared, so a longer extension name that merely starts with hmac-secret
    // does not count.
    if (names[i] != nullptr && std::string_view(names[i]) == "hmac-secret") return true;
  }
  return false;
}

// What a failed assertion of the key gives: the library's text, or the first assertion's 32-byte output.
struct AssertionOutcome {
  // When both members are empty, the key answered but gave no usable 32-byte output.
  std::optional<std::string> library_failure;
  std::optional<std::array<std::uint8_t, 32>> output;
};

// One getAssertion over `credential_id` alone with the hmac-secret extension asking for `salt`: user presence
// required, no uv option, the PIN when present.
corvyn::Result<AssertionOutcome> hmac_assertion(OpenedFidoKey& key, const Bytes& credential_id,
                                                const std::optional<std::string>& pin,
                                                const std::array<std::uint8_t, 32>& salt) {
  auto challenge = new_anchor_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  // The credential is non-resident, so the key can find it only through the id sent in this list.
  const Bytes allowed[] = {credential_id};
  // Keys following CTAP 2.1 derive different outputs with and without user verification. A backup
  // made with the PIN therefore needs the PIN again at recovery to get the same secret.
  auto [assertion, r] = get_assertion(key.device.get(), {.rp_id = BACKUP_RP_ID, .challenge = *challenge,
                                                         .allow_list = allowed, .hmac_salt = salt,
                                                         .pin = pin_present(pin) ? pin->c_str() : nullptr});
  AssertionOutcome outcome;
  if (r != FIDO_OK) {
    outcome.library_failure = library_error_text(r);
    return outcome;
  }
  if (fido_assert_count(assertion.get()) == 0) return outcome;
  const unsigned char* secret = fido_assert_hmac_secret_ptr(assertion.get(), 0);
  // The length is tested before the copy because the target holds exactly 32 bytes.
  if (secret == nullptr || fido_assert_hmac_secret_len(assertion.get(), 0) != 32) return outcome;
  outcome.output.emplace();
  std::memcpy(outcome.output->data(), secret, 32);
  return outcome;  // the library wipes its own copy when the assertion is freed
}

}  // namespace

std::string format_hmac_derivation_error(std::string_view library_text) {
  return fmt::format("HMAC Secret の導出に失敗しました: {}", library_text);
}

// The caller gets the complete material or an error, never a partly filled one. A failure after
// the registration still leaves a credential made on the key, but its id is not returned.
corvyn::Result<BackupKeyMaterial> make_backup_key_material(const std::optional<std::string>& pin) {
  BackupKeyMaterial material;
  {
    // Nothing in this block waits for a touch, so the key is opened with the quick time-out.
    auto key = open_fido_device(hid::call_budget(hid::kFidoQuickTimeoutMs));
    if (!key) return corvyn::make_error(key.error());
    if (auto refused = check_force_pin_change(key->force_pin_change, pin); !refused) {
      return corvyn::make_error(refused.error());
    }
    auto info = read_cbor_info(key->device.get());
    if (!info) return corvyn::make_error(fmt::format("セキュリティキーの情報取得に失敗しました: {}", info.error()));
    // Tested before the registration, so a key that cannot derive the secret is not asked to make
    // a credential first.
    if (!lists_hmac_secret(info->get())) {
      return corvyn::make_error(
          "HMAC_SECRET_NOT_SUPPORTED: 接続されているセキュリティキーは hmac-secret（暗号鍵導出拡張）に対応していません。"
          "パスワードによる暗号化をご利用ください。");
    }
    material.product_name = display_name(key->target.product, key->target.vendor_id, key->target.product_id);
    const unsigned char* aaguid = fido_cbor_info_aaguid_ptr(info->get());
    // A missing AAGUID gives an empty span and so an empty string; 16 bytes give 32 hexadecimal
    // digits.
    material.aaguid = corvyn::hex_encode(
        std::span<const std::uint8_t>(aaguid, aaguid ? fido_cbor_info_aaguid_len(info->get()) : 0));
  }  // the key (and HID_LOCK) is released before the registration opens it again

  MakeCredentialParams params;
  if (pin_present(pin)) {
    params.uv_mode = UvMode::Pin;
    params.pin = *pin;
  }
  auto challenge = new_anchor_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  params.rp_id = BACKUP_RP_ID;
  params.rp_name = BACKUP_RP_NAME;
  params.challenge = std::move(challenge).value();
  // The extension has to be requested when the credential is made, because the assertion below
  // relies on it for its output.
  params.hmac_secret = true;
  auto attestation = make_credential_raw(params);
  // Wiped before the result is examined, so this copy of the PIN is cleared whether the
  // registration succeeded or failed. The caller's `pin` is still needed for the assertion.
  OPENSSL_cleanse(params.pin.data(), params.pin.size());
  if (!attestation) {
    const auto& failure = attestation.failure();
    // A status from the key takes precedence; the failure's own text is used when there is none.
    return corvyn::make_error(
        registration_failure_text(failure.status ? status_error_text(*failure.status) : failure.text));
  }
  material.credential_id = std::move(attestation->credential_id);

  // Another key answering here would not hold the new credential, so the assertion would fail
  // rather than yield a foreign secret.
  auto key = open_fido_device();
  if (!key) return corvyn::make_error(key.error());
  // The salt is the input of the derivation, so it is drawn first and returned with the material.
  // Recovery must send the same 32 bytes, since another salt gives another output.
  if (auto drawn = corvyn::fill_secure_random(material.salt); !drawn) {
    return corvyn::make_error(fmt::format("ソルトの生成に失敗しました: {}", drawn.error()));
  }
  auto outcome = hmac_assertion(*key, material.credential_id, pin, material.salt);
  if (!outcome) return corvyn::make_error(outcome.error());
  if (outcome->library_failure) return corvyn::make_error(format_hmac_derivation_error(*outcome->library_failure));
  if (!outcome->output) return corvyn::make_error(std::string(kHmacOutputMissingText));
  material.secret = *outcome->output;
  OPENSSL_cleanse(outcome->output->data(), outcome->output->size());
  return material;
}

// Expects the credential id and salt that make_backup_key_material returned together. A wrong salt
// is not noticed here: the key answers with 32 different bytes and no error.
corvyn::Result<std::array<std::uint8_t, 32>> recover_backup_secret(const Bytes& credential_id,
                                                                   const std::optional<std::string>& pin,
                                                                   const std::array<std::uint8_t, 32>& salt) {
  auto key = open_fido_device();
  if (!key) return corvyn::make_error(key.error());
  if (auto refused = check_force_pin_change(key->force_pin_change, pin); !refused) {
    return corvyn::make_error(refused.error());
  }
  auto outcome = hmac_assertion(*key, credential_id, pin, salt);
  if (!outcome) return corvyn::make_error(outcome.error());
  if (outcome->library_failure) return corvyn::make_error(restore_failure_text(*outcome->library_failure));
  if (!outcome->output) return corvyn::make_error(std::string(kHmacOutputMissingText));
  return *outcome->output;
}

}  // namespace qxv_fido_core::fido
