/*
 * Each operation here turns one request into libfido2 credential-management calls on a key it has
 * just opened. The path starts in open_with_pin, which either returns the open key or ends the
 * request with a message; past that point `*pin` is read without another check. Library failures
 * travel as text, and is_no_credentials reads that text back so that a key without passkeys gives
 * an empty result instead of an error. Listing works in two levels, relying parties first and then
 * the credentials of each, and copies the text and bytes out before the library's objects are
 * freed.
 */
#include "operations/passkeys.h"

#include <fido/credman.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "corvyn/hex.h"
#include "corvyn/log.h"
#include "model/hex_id.h"
#include "model/library_error.h"
#include "model/library_error_rules.h"
#include "model/pin.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kLogTarget = "qxv_fido_core::fido::service";
constexpr std::string_view kEnterPinText = "セキュリティキーの PIN を入力してください。";

// The library's free functions take the address of a pointer and null it. Here that pointer is the
// deleter's own parameter, so the unique_ptr is left to manage its copy itself. The same holds for
// the two deleters below.
struct MetadataDeleter {
  void operator()(fido_credman_metadata_t* m) const { fido_credman_metadata_free(&m); }
};
struct RpDeleter {
  void operator()(fido_credman_rp_t* rp) const { fido_credman_rp_free(&rp); }
};
struct RkDeleter {
  void operator()(fido_credman_rk_t* rk) const { fido_credman_rk_free(&rk); }
};

// The passkey operations only classify one failure: the key holds no (matching) credentials.
bool is_no_credentials(std::string_view error) {
  // A match on any rule counts as "no credentials". A rule for some other failure added to
  // list_passkeys_rules() would therefore make that failure look like an empty key.
  return classify_library_error(error, list_passkeys_rules()).has_value();
}

// A null pointer gives an empty string whatever the length says, because a span over null with a
// length would be read out of bounds.
std::string hex_of(const unsigned char* data, std::size_t length) {
  if (data == nullptr) return {};
  return corvyn::hex_encode(std::span<const std::uint8_t>(data, length));
}

// libfido2 returns null for a name that is not there, and building a std::string from null is
// undefined behaviour.
std::string text_of(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t saturated_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The common start: open the key and make sure a PIN was given. Without one, getInfo's clientPin option
// chooses between "enter your PIN" and the request's own "set a PIN first" text; nothing else is sent.
// With one, a key that demands a PIN change refuses before the PIN goes anywhere.
corvyn::Result<OpenedFidoKey> open_with_pin(const std::optional<std::string>& pin, std::string_view no_pin_set_text) {
  auto key = open_fido_device(hid::call_budget(hid::kFidoExchangesTimeoutMs));
  if (!key) return corvyn::make_error(key.error());
  if (!pin_present(pin)) {
    auto info = read_cbor_info(key->device.get());
    if (!info) return corvyn::make_error(info.error());
    char** names = fido_cbor_info_options_name_ptr(info->get());
    const bool* values = fido_cbor_info_options_value_ptr(info->get());
    for (std::size_t i = 0; i < fido_cbor_info_options_len(info->get()); ++i) {
      // The option has to be present and true. A key that reports clientPin as false supports PINs
      // but has none set, so it ends at the same text as a key that does not report the option.
      if (std::string_view(names[i]) == "clientPin" && values[i]) return corvyn::make_error(std::string(kEnterPinText));
    }
    return corvyn::make_error(std::string(no_pin_set_text));
  }
  if (auto refused = check_force_pin_change(key->force_pin_change, pin); !refused) {
    return corvyn::make_error(refused.error());
  }
  // The key is handed over still open; the caller's object decides how long it is held.
  return key;
}

// The credentials of one relying party, each call with a fresh PIN token. Failures are the library's text.
corvyn::Result<std::vector<PasskeyEntryDto>> list_rp_credentials(OpenedFidoKey& key, const std::string& pin,
                                                                 const PasskeyEntryDto& rp) {
  std::unique_ptr<fido_credman_rk_t, RkDeleter> rk(fido_credman_rk_new());
  // A failed allocation is reported as an internal library error, so callers handle one kind of
  // failure text.
  if (!rk) return corvyn::make_error(library_error_text(FIDO_ERR_INTERNAL));
  if (int r = fido_credman_get_dev_rk(key.device.get(), rp.rp_id.c_str(), rk.get(), pin.c_str()); r != FIDO_OK) {
    return corvyn::make_error(library_error_text(r));
  }
  std::vector<PasskeyEntryDto> entries;
  for (std::size_t i = 0; i < fido_credman_rk_count(rk.get()); ++i) {
    // `cred` is borrowed from `rk` and dies with it, which is why the fields below are copied into
    // strings.
    const fido_cred_t* cred = fido_credman_rk(rk.get(), i);
    // Starting from a copy of `rp` gives the entry its relying party's ID, name and hash; the
    // credential's own fields are then filled in.
    PasskeyEntryDto entry = rp;
    entry.credential_id = hex_of(fido_cred_id_ptr(cred), fido_cred_id_len(cred));
    entry.user_name = text_of(fido_cred_user_name(cred));
    entry.user_display_name = text_of(fido_cred_display_name(cred));
    entry.user_id = hex_of(fido_cred_user_id_ptr(cred), fido_cred_user_id_len(cred));
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

corvyn::Result<PasskeyMetadataDto> read_passkey_metadata(OpenedFidoKey& key, const std::string& pin) {
  std::unique_ptr<fido_credman_metadata_t, MetadataDeleter> metadata(fido_credman_metadata_new());
  // When the allocation fails the device is not asked at all, and the error takes the same route
  // as a library failure.
  int r = metadata ? fido_credman_get_dev_metadata(key.device.get(), metadata.get(), pin.c_str()) : FIDO_ERR_INTERNAL;
  if (r != FIDO_OK) {
    const std::string error = library_error_text(r);
    if (is_no_credentials(error)) return PasskeyMetadataDto{};
    return corvyn::make_error(fmt::format("パスキー情報の取得に失敗しました: {}", error));
  }
  // Positional initialisation: the existing count comes first, then the remaining one. Swapping
  // them would still compile.
  return PasskeyMetadataDto{saturated_u32(fido_credman_rk_existing(metadata.get())),
                            saturated_u32(fido_credman_rk_remaining(metadata.get()))};
}

corvyn::Result<PasskeyMetadataDto> get_passkey_metadata(const std::optional<std::string>& pin) {
  auto key = open_with_pin(pin, "パスキーの確認を行うには、セキュリティキーの PIN 設定が必要です。");
  if (!key) return corvyn::make_error(key.error());
  return read_passkey_metadata(*key, *pin);
}

corvyn::Result<std::vector<PasskeyEntryDto>> list_passkeys(const std::optional<std::string>& pin) {
  auto key = open_with_pin(pin, "パスキーの確認・削除を行うには、セキュリティキーの PIN 設定が必要です。");
  if (!key) return corvyn::make_error(key.error());

  std::unique_ptr<fido_credman_rp_t, RpDeleter> rps(fido_credman_rp_new());
  int r = rps ? fido_credman_get_dev_rp(key->device.get(), rps.get(), pin->c_str()) : FIDO_ERR_INTERNAL;
  if (r != FIDO_OK) {
    const std::string error = library_error_text(r);
    if (is_no_credentials(error)) return std::vector<PasskeyEntryDto>{};
    return corvyn::make_error(fmt::format("RP 一覧の取得に失敗しました: {}", error));
  }

  std::vector<PasskeyEntryDto> passkeys;
  // The relying party list is complete in memory before the first credential request goes out, so
  // the calls in this loop do not interrupt an enumeration. A relying party whose credentials
  // cannot be read adds nothing to the result, and the call as a whole still succeeds.
  for (std::size_t i = 0; i < fido_credman_rp_count(rps.get()); ++i) {
    PasskeyEntryDto rp;
    rp.rp_id = text_of(fido_credman_rp_id(rps.get(), i));
    rp.rp_name = text_of(fido_credman_rp_name(rps.get(), i));
    rp.rpid_hash = hex_of(fido_credman_rp_id_hash_ptr(rps.get(), i), fido_credman_rp_id_hash_len(rps.get(), i));
    auto credentials = list_rp_credentials(*key, *pin, rp);
    if (!credentials) {
      // One relying party that cannot be listed does not hide the others.
      if (!is_no_credentials(credentials.error())) {
        corvyn::log::warn(kLogTarget, "Failed to enumerate credentials for an RP: {}", credentials.error());
      }
      continue;
    }
    for (auto& entry : *credentials) passkeys.push_back(std::move(entry));
  }
  return passkeys;
}

corvyn::Result<void> delete_passkey(std::string_view credential_id_hex, const std::optional<std::string>& pin) {
  auto credential_id = hex_decode_id(credential_id_hex);
  if (!credential_id) return corvyn::make_error(fmt::format("無効なクレデンシャルIDです: {}", credential_id.error()));
  auto key = open_with_pin(pin, "パスキーの削除を行うには、セキュリティキーの PIN 設定が必要です。");
  if (!key) return corvyn::make_error(key.error());
  // Unlike the two reading operations, a "no credentials" answer is not softened here: deleting an
  // ID the key does not hold is reported as a failure.
  if (int r = fido_credman_del_dev_rk(key->device.get(), credential_id->data(), credential_id->size(), pin->c_str());
      r != FIDO_OK) {
    return corvyn::make_error(fmt::format("パスキーの削除に失敗しました: {}", library_error_text(r)));
  }
  return {};
}

}  // namespace qxv_fido_core::fido
