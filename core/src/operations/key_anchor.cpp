/*
 * Places a credential or U2F key handle for the application on a security key, and later finds
 * which of the stored ids a connected key holds. CTAP2 registration ends in make_credential_raw
 * and CTAP2 identification in get_assertion, while the U2F calls work on one raw channel each.
 * When the stored ids do not fit one request, both CTAP2 paths first probe for a held id without a
 * touch. Status bytes and library errors are turned into user texts here, many of them starting
 * with a code such as PIN_REQUIRED.
 */
#include "operations/key_anchor.h"

#include <fido.h>
#include <fmt/format.h>

#include <memory>

#include "transport/assertion.h"
#include "corvyn/uuid.h"
#include "model/error_texts.h"
#include "operations/anchor_probe.h"
#include "transport/fido_key.h"
#include "model/library_error.h"
#include "model/library_error_rules.h"
#include "operations/make_credential.h"
#include "transport/open_raw.h"
#include "model/pin.h"
#include "transport/pin_protocol_one.h"
#include "transport/u2f.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kAlreadyRegisteredText =
    "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。";
constexpr std::string_view kRegisterPinRequiredText = "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。";
constexpr std::string_view kTouchOnlyNotAllowedText =
    "TOUCH_ONLY_NOT_ALLOWED: このキーは本人確認なしでは登録できない設定です。";
constexpr std::string_view kUvInvalidText =
    "UV_INVALID: 指紋の照合に失敗しました。登録済みの指でセンサーを約1秒間しっかりとタッチしてください。";
constexpr std::string_view kUvBlockedText = "UV_BLOCKED: 生体認証が一時的にロックされました。PINによる認証をお試しください。";
constexpr std::string_view kIdentifyPinRequiredText = "PIN_REQUIRED: キーの照合にはPINの入力が必要です。";
constexpr std::string_view kNoU2fText = "このキーは U2F (CTAPHID_MSG) に対応していません。";

// `touch_only` changes the answer for 0x35 and 0x36 alone. 0x36 gives TOUCH_ONLY_NOT_ALLOWED in a
// touch-only registration and PIN_REQUIRED otherwise; 0x35 without `touch_only` leaves the switch
// and gets the general text ending in "0x35".
std::string registration_status_text(std::uint8_t status, bool touch_only) {
  switch (status) {
    case 0x19: return std::string(kAlreadyRegisteredText);
    case 0x27:
    case 0x2F:
    case 0x3A: return std::string(kUserActionTimeoutText);
    case 0x31: return "PIN_INVALID: PINが正しくありません。";
    case 0x32: return "PIN_BLOCKED: PINがロックされました。";
    case 0x35:
      if (touch_only) return std::string(kTouchOnlyNotAllowedText);
      break;
    case 0x36: return std::string(touch_only ? kTouchOnlyNotAllowedText : kRegisterPinRequiredText);
    case 0x3B: return "UP_REQUIRED: 物理タッチが検出されませんでした。キーのセンサーをしっかりと触れてください。";
    case 0x3C: return std::string(kUvBlockedText);
    case 0x3F: return std::string(kUvInvalidText);
    default: break;
  }
  return fmt::format("アンカー登録に失敗しました (エラーコード: 0x{:02x})", status);
}

// Works from the library's text, not its number: the rules reduce the text to a code, and a code
// without its own case here keeps the library text at the end of the general message.
std::string identify_failure_text(const std::string& library_text) {
  const auto code = classify_library_error(library_text, identify_key_rules());
  if (code == "UV_INVALID") return std::string(kUvInvalidText);
  if (code == "UV_BLOCKED") return std::string(kUvBlockedText);
  if (code == "PIN_REQUIRED") return std::string(kIdentifyPinRequiredText);
  if (code == "OPERATION_DENIED") {
    return "OPERATION_DENIED: セキュリティキーにより操作が拒否されました。指紋の照合またはPINをご確認ください。";
  }
  return fmt::format("キー照合に失敗しました (キーをタッチしてください): {}", library_text);
}

// The raw open every U2F kind starts with, refused for keys that take no CTAPHID_MSG.
corvyn::Result<RawKeyChannel> open_u2f_channel() {
  auto channel = open_raw_device();
  if (!channel) return corvyn::make_error(channel.error());
  // The flag is negative: a set bit means the key lacks CTAPHID_MSG, so a set bit refuses.
  if (channel->capabilities & kCapabilityNmsg) return corvyn::make_error(std::string(kNoU2fText));
  return channel;
}

U2fParameter anchor_application() {
  // U2F names a relying party by the SHA-256 of its id. Registering, checking and authenticating
  // must all use this same value, because a key ties each handle to the application it was made
  // for.
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(ANCHOR_RP_ID.data()), ANCHOR_RP_ID.size()));
}

// The first handle the key recognises for the anchor application, asked without a touch.
corvyn::Result<std::optional<Bytes>> first_recognised(RawKeyChannel& channel, const std::vector<Bytes>& key_handles) {
  const auto application = anchor_application();
  // Asks in list order and stops at the first match. An error on one handle ends the search as an
  // error instead of counting as "not recognised"; an empty list gives an empty optional.
  for (const auto& handle : key_handles) {
    auto known = u2f_check_key_handle(channel, application, handle);
    if (!known) return corvyn::make_error(known.error());
    if (*known) return std::optional<Bytes>(handle);
  }
  return std::optional<Bytes>();
}

// The identification request the person answers with a touch: an assertion over `allow_list` with the PIN
// when one is given.
corvyn::Result<Bytes> touched_assertion(OpenedFidoKey& key, const std::vector<Bytes>& allow_list,
                                        const std::optional<std::string>& pin) {
  auto challenge = new_anchor_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  // The PIN pointer borrows from `pin`, which the caller keeps alive through the call. A PIN that
  // pin_present turns down is sent as nullptr, meaning no PIN.
  auto [assertion, r] = get_assertion(key.device.get(), {.rp_id = ANCHOR_RP_ID, .challenge = *challenge,
                                                         .allow_list = allow_list,
                                                         .pin = pin_present(pin) ? pin->c_str() : nullptr});
  if (r != FIDO_OK) return corvyn::make_error(identify_failure_text(library_error_text(r)));
  // Success with no assertion is possible as a result, so this guards the reads at index 0 below.
  if (fido_assert_count(assertion.get()) == 0) return corvyn::make_error("照合結果が空です。");
  const unsigned char* id = fido_assert_id_ptr(assertion.get(), 0);
  const std::size_t length = fido_assert_id_len(assertion.get(), 0);
  // A key may leave the id out of its answer when the list held only one.
  if ((id == nullptr || length == 0) && allow_list.size() == 1) return allow_list.front();
  // With several ids offered nothing can stand in for a missing one, so a null pointer gives empty
  // Bytes.
  return id ? Bytes(id, id + length) : Bytes{};
}

}  // namespace

corvyn::Result<Bytes> new_anchor_challenge() {
  auto uuid = corvyn::new_uuid_v4();
  if (!uuid) return corvyn::make_error(uuid.error());
  Bytes challenge(uuid->begin(), uuid->end());
  // Copied from the UUID and not from `challenge` itself, since a vector's insert may not take a
  // range from the vector it grows.
  challenge.insert(challenge.end(), uuid->begin(), uuid->end());
  return challenge;
}

// The verification mode is settled before a key is opened, in a fixed order: a PIN wins over
// `uv_without_pin`, which wins over `allow_touch_only`. A request with both a PIN and
// `allow_touch_only` therefore registers in Pin mode, and its errors are worded as not touch-only.
// With none of the three the request is refused at once.
corvyn::Result<Bytes> register_key_anchor(const kind::RegisterKeyAnchor& request) {
  MakeCredentialParams params;
  if (pin_present(request.pin)) {
    params.uv_mode = UvMode::Pin;
    params.pin = *request.pin;
  } else if (request.uv_without_pin) {
    params.uv_mode = UvMode::BuiltIn;
  } else if (request.allow_touch_only) {
    params.uv_mode = UvMode::None;
  } else {
    return corvyn::make_error(std::string(kRegisterPinRequiredText));
  }
  auto challenge = new_anchor_challenge();
  if (!challenge) return corvyn::make_error(challenge.error());
  params.rp_id = ANCHOR_RP_ID;
  params.rp_name = ANCHOR_RP_NAME;
  params.challenge = std::move(challenge).value();
  params.exclude_list = request.exclude_credential_ids;
  const bool touch_only = params.uv_mode == UvMode::None;

  // An exclusion list longer than the key takes in one request would be refused whole: the key is asked
  // chunk by chunk without a touch instead, and the anchor is then made without the list.
  if (!params.exclude_list.empty()) {
    // This handle lives only inside the block, so it is gone before make_credential_raw opens the
    // key for itself.
    auto key = open_fido_device();
    if (!key) return corvyn::make_error(key.error());
    const auto limits = credential_list_limits(key->info.get());
    if (!chunk_credential_ids(params.exclude_list, limits).fits_one_request()) {
      // Passing 0x36 picks the same text that the key's own 0x36 would get for this mode.
      auto held = probe_anchor_credentials(
          *key, params.exclude_list, request.pin, registration_status_text(0x36, touch_only), [&](int result) {
            // The client library reports key statuses as positive numbers and its own errors as
            // negative ones. Only a positive result fits the status byte: 0x3C becomes UV_BLOCKED,
            // while a negative one takes the library's text.
            return result > 0 ? registration_status_text(static_cast<std::uint8_t>(result), touch_only)
                              : library_error_text(result);
          });
      if (!held) return corvyn::make_error(held.error());
      // The same text as for status 0x19, the key's answer to a list sent with the request, so the
      // caller sees one outcome on both paths.
      if (*held) return corvyn::make_error(std::string(kAlreadyRegisteredText));
      params.exclude_list.clear();
    }
  }

  auto attestation = make_credential_raw(params);
  if (!attestation) {
    const auto& failure = attestation.failure();
    // A status came from the key and is worded here; without one, the failure already carries
    // finished text from the transport, encoding or parsing step.
    if (failure.status) return corvyn::make_error(registration_status_text(*failure.status, touch_only));
    return corvyn::make_error(failure.text);
  }
  return std::move(attestation->credential_id);
}

// U2F registration has no exclusion list, so the handles are checked first, on the same channel
// that then registers. An empty list skips straight to registering.
corvyn::Result<Bytes> register_key_anchor_u2f(const std::vector<Bytes>& key_handles) {
  auto channel = open_u2f_channel();
  if (!channel) return corvyn::make_error(channel.error());
  auto known = first_recognised(*channel, key_handles);
  if (!known) return corvyn::make_error(known.error());
  if (*known) return corvyn::make_error(std::string(kAlreadyRegisteredText));
  return u2f_register_throwaway(*channel, anchor_application());
}

corvyn::Result<Bytes> identify_key(const std::vector<Bytes>& credential_ids, const std::optional<std::string>& pin) {
  // An empty allow list must not reach the key: in CTAP2 it would ask for any discoverable
  // credential of the relying party instead of one of the stored ids.
  if (credential_ids.empty()) return corvyn::make_error("登録済みキーのリストが空です。");
  auto key = open_fido_device();
  if (!key) return corvyn::make_error(key.error());
  // `refused` holds an error when the PIN may not be used, so the negated test is the refusing
  // case. It runs before any request that could carry the PIN.
  if (auto refused = check_force_pin_change(key->force_pin_change, pin); !refused) {
    return corvyn::make_error(refused.error());
  }
  if (chunk_credential_ids(credential_ids, credential_list_limits(key->info.get())).fits_one_request()) {
    return touched_assertion(*key, credential_ids, pin);
  }
  // Too many ids for one request: find the held one without a touch, then ask for the touch (and the PIN)
  // with that id alone.
  auto held = probe_anchor_credentials(*key, credential_ids, pin, std::string(kIdentifyPinRequiredText),
                                       [](int result) { return identify_failure_text(library_error_text(result)); });
  if (!held) return corvyn::make_error(held.error());
  // Finding nothing while probing is reported as the library's no-credentials error, so it is
  // worded like the same answer to a single request.
  if (!*held) return corvyn::make_error(identify_failure_text(library_error_text(FIDO_ERR_NO_CREDENTIALS)));
  // With a one-id list, touched_assertion can fill in an id the key leaves out. If the 17th of 30
  // ids is held, only that one is sent, and an answer without an id still returns the 17th.
  return touched_assertion(*key, {**held}, pin);
}

corvyn::Result<std::optional<Bytes>> identify_key_u2f(const std::vector<Bytes>& key_handles) {
  auto channel = open_u2f_channel();
  if (!channel) return corvyn::make_error(channel.error());
  auto known = first_recognised(*channel, key_handles);
  // Passes on both an error and an empty match; neither asks for a touch.
  if (!known || !*known) return known;
  // Only the first recognised handle is tried: it must also pass the touch-confirmed authentication.
  auto confirmed = u2f_authenticate_enforce(*channel, anchor_application(), **known);
  if (!confirmed) return corvyn::make_error(confirmed.error());
  // An unconfirmed handle counts as no match, not as a failure.
  if (!*confirmed) return std::optional<Bytes>();
  return known;
}

// A match here shows only that the key knows the handle. Unlike identify_key_u2f, it carries no
// proof that a person touched the key.
corvyn::Result<std::optional<Bytes>> identify_u2f_silent(const std::vector<Bytes>& key_handles) {
  auto channel = open_u2f_channel();
  if (!channel) return corvyn::make_error(channel.error());
  return first_recognised(*channel, key_handles);
}

}  // namespace qxv_fido_core::fido
