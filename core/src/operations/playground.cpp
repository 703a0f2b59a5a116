/*
 * Registers and signs in with a fixed playground relying party on the selected key, then decodes
 * and checks the answer into fields that can be displayed. Registration checks the request, reads
 * the key's options in a short open of its own and releases the key before make_credential_raw
 * runs; sign-in keeps one opened key from reading the options to receiving the assertion. Both
 * take their verification mode from choose_playground_uv_mode and their failure texts from
 * map_playground_error. Parsing and signature checks work on data already received, with the
 * challenge generated for that request. playground_pin_needed answers beforehand whether a PIN has
 * to be asked for, without sending one.
 */
#include "operations/playground.h"

#include <fido.h>
#include <fmt/format.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "transport/assertion.h"
#include "corvyn/cbor_bounds.h"
#include "corvyn/clock.h"
#include "corvyn/hex.h"
#include "corvyn/trim.h"
#include "corvyn/uuid.h"
#include "model/authenticator_data.h"
#include "model/ctap_status.h"
#include "model/library_error.h"
#include "model/library_error_rules.h"
#include "model/signature_verifier.h"
#include "transport/cbor_item.h"
#include "transport/fido_key.h"
#include "transport/pin_protocol_one.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::string_view kEmptyUserNameText = "ユーザー名を入力してください。";
constexpr std::string_view kNoAlgorithmText = "公開鍵アルゴリズムを 1 つ以上選択してください。";
constexpr std::string_view kBadCredentialIdText = "クレデンシャル ID の形式が正しくありません。";
constexpr std::string_view kPinRequiredText = "PIN_REQUIRED: この操作にはPINの入力が必要です。";
constexpr std::string_view kUvUnavailableText =
    "UV_UNAVAILABLE: このキーには PIN も指紋も設定されていないため、本人確認を必須にできません。";
constexpr std::string_view kForcePinChangeText =
    "FORCE_PIN_CHANGE: このキーは次回 PIN 変更が必要なため、PIN を変更するまで PIN を使う操作はできません。";
constexpr std::string_view kRkUnsupportedText =
    "RK_UNSUPPORTED: このキーは常駐クレデンシャル (パスキー) に対応していません。";
constexpr std::string_view kExcludedText = "PLAYGROUND_EXCLUDED: このキーは同じユーザー名で既に登録されています。";
constexpr std::string_view kPinInvalidText = "PIN_INVALID: PINが正しくありません。";
constexpr std::string_view kPinBlockedText = "PIN_BLOCKED: PINがロックされました。";
constexpr std::string_view kNoPasskeyText =
    "PLAYGROUND_NO_PASSKEY: このキーにはプレイグラウンドのパスキーが保存されていません。";

constexpr std::size_t kChallengeSize = 32;

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Codes read by check_resident_key_support: 0 is no, 1 is if the key can, 2 is must. Text other
// than the two named values, "preferred" included, falls to 1.
int resident_key_code(std::string_view resident_key) {
  if (resident_key == "discouraged") return 0;
  if (resident_key == "required") return 2;
  return 1;
}

// An absent text and one of white space alone both come out empty, so callers test one condition.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(corvyn::trim_white_space(*text)) : std::string();
}

// The bytes a key signs: the authenticator data followed by the SHA-256 of the challenge, which
// takes the place of the client data hash. The shortest authenticator data, 37 bytes, gives a
// message of 69.
Bytes signed_data(std::span<const std::uint8_t> auth_data, std::span<const std::uint8_t> challenge) {
  return append_sha256(auth_data, challenge);
}

PlaygroundFlagsDto flags_of(const AuthenticatorData& data) {
  return PlaygroundFlagsDto{data.has(kFlagUserPresent), data.has(kFlagUserVerified),
                            data.has(kFlagAttestedCredentialData), data.has(kFlagExtensionData)};
}

std::uint64_t elapsed_ms(corvyn::Clock::time_point started) {
  const auto elapsed = corvyn::process_clock().now() - started;
  // A negative difference cast to unsigned would show up as an enormous duration, so it is
  // reported as 0.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Prints the name into a memory BIO and copies it out; an empty string stands for a failure as
// well as for an empty name.
std::string certificate_subject(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // RFC 2253 form, with UTF-8 kept as it is rather than escaped byte by byte.
  const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, flags) < 0) return {};
  char* data = nullptr;
  // `data` points into the BIO's buffer and is not null-terminated, so the string is built from
  // the length, before the BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The statement formats whose signature is made over authData || clientDataHash.
bool signs_auth_data_and_client_data(std::string_view fmt) { return fmt == "packed" || fmt == "android-key"; }

// Opens the selected key long enough to read what it can do; the key is released on return.
corvyn::Result<PlaygroundKeyOptions> read_selected_key_options() {
  auto key = open_fido_device();
  if (!key) return corvyn::make_error(key.error());
  return read_playground_options(key->info.get(), key->force_pin_change);
}

std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

Bytes copy_bytes(const unsigned char* data, std::size_t length) {
  return data ? Bytes(data, data + length) : Bytes{};
}

// No value means the signature could not be checked: either no known credential has this ID or its
// stored public key is not valid hex. The first entry with the ID decides, and later duplicates
// are not tried. IDs are compared without regard to hex letter case.
std::optional<bool> check_known_signature(const std::vector<PlaygroundKnownCredential>& known,
                                          const std::string& credential_id_hex, std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> signature) {
  for (const auto& credential : known) {
    if (!corvyn::hex_equals_ignoring_case(credential.credential_id, credential_id_hex)) continue;
    auto key = corvyn::hex_decode(credential.public_key);
    if (!key) return std::nullopt;
    return verify_signature(credential.public_key_alg, *key, message, signature);
  }
  return std::nullopt;
}

}  // namespace

PlaygroundKeyOptions read_playground_options(const fido_cbor_info_t* info, bool force_pin_change) {
  // Options that the key does not report keep the defaults of PlaygroundKeyOptions; without any
  // info just the forced-change flag is filled in.
  PlaygroundKeyOptions options;
  options.force_pin_change = force_pin_change;
  if (!info) return options;
  char** names = fido_cbor_info_options_name_ptr(info);
  const bool* values = fido_cbor_info_options_value_ptr(info);
  for (std::size_t i = 0; i < fido_cbor_info_options_len(info); ++i) {
    const std::string_view name = names[i];
    // The reported value is stored, not the mere presence of the name: clientPin reported as false
    // means that no PIN is set yet.
    if (name == "uv") options.uv = values[i];
    else if (name == "clientPin") options.client_pin = values[i];
    else if (name == "rk") options.rk = values[i];
    else if (name == "alwaysUv") options.always_uv = values[i];
    else if (name == "makeCredUvNotRqd") options.make_cred_uv_not_rqd = values[i];
  }
  return options;
}

// Decides in a fixed order: a usable PIN, then "discouraged", then built-in verification, then the
// failures. With uv and client_pin both true, the PIN " 1234 " gives Pin and trimmed_pin "1234",
// while a blank PIN gives BuiltIn unless verification is discouraged. trimmed_pin is written on
// every path, even when the PIN is not going to be used, so callers must go by the returned mode.
corvyn::Result<UvMode> choose_playground_uv_mode(const PlaygroundKeyOptions& options,
                                                 const std::optional<std::string>& pin,
                                                 std::string_view user_verification, std::string& trimmed_pin) {
  trimmed_pin = trimmed(pin);
  // A PIN given for a key that has none is not used.
  const bool use_pin = !trimmed_pin.empty() && options.client_pin;
  if (use_pin) {
    // The forced change matters only if the PIN would be used. The same key can still go on
    // without verification or with its built-in one.
    if (options.force_pin_change) return corvyn::make_error(std::string(kForcePinChangeText));
    return UvMode::Pin;
  }
  // Tested after the PIN, so a PIN that was given is used even when verification is discouraged.
  if (user_verification == "discouraged") return UvMode::None;
  if (options.uv) return UvMode::BuiltIn;
  // Reached for "preferred" as well as "required": a key with a PIN and no ready built-in
  // verification asks for the PIN rather than quietly going without.
  if (options.client_pin) return corvyn::make_error(std::string(kPinRequiredText));
  // The key has neither method at this point. "required" must fail, and "preferred" continues
  // unverified.
  if (user_verification == "required") return corvyn::make_error(std::string(kUvUnavailableText));
  return UvMode::None;
}

// Turns the code from resident_key_code into the yes or no sent to the key. On a key without rk,
// code 1 becomes false and code 2 is an error; on a key with rk both become true.
corvyn::Result<bool> check_resident_key_support(int resident_key_code, const PlaygroundKeyOptions& options) {
  if (resident_key_code == 0) return false;
  if (resident_key_code == 1) return options.rk;
  if (!options.rk) return corvyn::make_error(std::string(kRkUnsupportedText));
  return true;
}

std::string map_playground_error(const CtapFailure& failure, bool discoverable_sign_in) {
  // A raw CTAP status is first turned into text, so both kinds of failure pass through the same
  // text rules.
  std::string text = failure.status ? status_error_text(*failure.status) : failure.text;
  const auto code = classify_library_error(text, playground_authenticate_rules());
  // `code` is optional, and an empty one equals none of these names, so a failure without a rule
  // falls through and keeps its own text.
  if (code == "PIN_REQUIRED") return std::string(kPinRequiredText);
  if (code == "PLAYGROUND_EXCLUDED") return std::string(kExcludedText);
  if (code == "PIN_INVALID") return std::string(kPinInvalidText);
  if (code == "PIN_BLOCKED") return std::string(kPinBlockedText);
  // "No credentials" names the missing playground passkey only when the key was asked for its own.
  if (code == "PLAYGROUND_NO_PASSKEY" && discoverable_sign_in) return std::string(kNoPasskeyText);
  return text;
}

// `verified` without a value means not checked, which differs from false, a check that failed.
// With certificates the first one's key is tried and its subject reported; without them the
// statement is taken as self-signed and the credential's own key is tried.
AttestationSummary summarize_attestation(std::string_view fmt, std::optional<std::int64_t> statement_alg,
                                         std::span<const std::uint8_t> signature, const std::vector<Bytes>& x5c,
                                         const CredentialPublicKey& credential_key,
                                         std::span<const std::uint8_t> signed_data) {
  if (signature.empty()) return {};
  // An absent algorithm counts as 0. In a self-signed statement that differs from an ES256 or
  // EdDSA credential key, so the result is false.
  const std::int64_t alg = statement_alg.value_or(0);
  if (!x5c.empty()) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local one instead
    // of the vector's data. x5c holds the attestation certificate first, and the entries after it
    // play no part in this result.
    const unsigned char* der = x5c.front().data();
    std::unique_ptr<X509, X509Deleter> certificate(d2i_X509(nullptr, &der, static_cast<long>(x5c.front().size())));
    if (!certificate) return {};
    AttestationSummary summary;
    summary.subject = certificate_subject(certificate.get());
    // Other formats sign a different message; fido-u2f, for one, builds its own from the hashes,
    // credential ID and key. For those the subject is still reported while `verified` stays unset.
    if (signs_auth_data_and_client_data(fmt)) {
      summary.verified = verify_signature(alg, X509_get0_pubkey(certificate.get()), signed_data, signature);
    }
    return summary;
  }
  if (!signs_auth_data_and_client_data(fmt)) return {};
  // A self-signed statement has to use the credential key's own algorithm, so a mismatch is
  // already a negative verdict.
  if (alg != credential_key.alg) return AttestationSummary{false, std::nullopt};
  return AttestationSummary{verify_signature(alg, credential_key.raw, signed_data, signature), std::nullopt};
}

// Keeps the order of the input and drops names outside the list, so the result can be empty even
// though the key sent extensions.
std::vector<std::string> list_extension_outputs(const std::vector<std::string>& extension_names) {
  static constexpr std::string_view kKnown[] = {"credBlob", "credProtect", "hmac-secret", "largeBlobKey",
                                                "minPinLength"};
  std::vector<std::string> names;
  for (const auto& name : extension_names) {
    if (std::find(std::begin(kKnown), std::end(kKnown), name) != std::end(kKnown)) names.push_back(name);
  }
  return names;
}

corvyn::Result<PlaygroundRegisterResult> playground_register(const PlaygroundRegisterRequest& request) {
  const std::string user_name(corvyn::trim_white_space(request.user_name));
  if (user_name.empty()) return corvyn::make_error(std::string(kEmptyUserNameText));

  // The order of the request is kept, because in a credential request it expresses preference.
  // Unknown names are skipped, and a list made up of unknown names fails just like an empty one.
  std::vector<std::int64_t> algorithms;
  for (const auto& name : request.algorithms) {
    if (name == "es256") algorithms.push_back(kCoseAlgEs256);
    else if (name == "eddsa") algorithms.push_back(kCoseAlgEdDsa);
  }
  if (algorithms.empty()) return corvyn::make_error(std::string(kNoAlgorithmText));

  // A single malformed ID fails the request here, before the key is opened or the user has to
  // touch it.
  std::vector<Bytes> exclude_list;
  for (const auto& id : request.exclude_credentials) {
    auto decoded = corvyn::hex_decode(id);
    if (!decoded) return corvyn::make_error(std::string(kBadCredentialIdText));
    exclude_list.push_back(std::move(decoded).value());
  }
  const bool direct = request.attestation == "direct";

  auto challenge = corvyn::new_uuid_bytes(2);
  if (!challenge) return corvyn::make_error(challenge.error());
  auto user_id = corvyn::new_uuid_v4();
  if (!user_id) return corvyn::make_error(user_id.error());

  auto options = read_selected_key_options();
  if (!options) return corvyn::make_error(options.error());
  MakeCredentialParams params;
  // params.pin receives the trimmed PIN directly, together with the mode.
  auto mode = choose_playground_uv_mode(*options, request.pin, request.user_verification, params.pin);
  if (!mode) return corvyn::make_error(mode.error());
  auto rk = check_resident_key_support(resident_key_code(request.resident_key), *options);
  if (!rk) return corvyn::make_error(rk.error());

  params.uv_mode = *mode;
  // The mode choice fills in the PIN even when it picked another mode; clearing it keeps an unused
  // PIN out of the request.
  if (params.uv_mode != UvMode::Pin) params.pin.clear();
  params.rp_id = std::string(PLAYGROUND_RP_ID);
  params.rp_name = std::string(PLAYGROUND_RP_NAME);
  params.challenge = *challenge;
  params.user_id.assign(user_id->begin(), user_id->end());
  params.user_name = user_name;
  params.user_display_name = user_name;
  params.algorithms = algorithms;
  params.exclude_list = std::move(exclude_list);
  // "preferred" has been settled by now: the key is asked for a plain yes or no, and the result
  // reports that answer beside the original requirement.
  params.rk = *rk;

  // The time covers the whole exchange, including the wait for a touch, but not the earlier
  // reading of the options.
  const auto started = corvyn::process_clock().now();
  auto made = make_credential_raw(params);
  const auto elapsed = elapsed_ms(started);
  if (!made) return corvyn::make_error(map_playground_error(made.failure()));

  auto auth_data = parse_authenticator_data(made->auth_data);
  if (!auth_data) return corvyn::make_error(fmt::format("登録応答の解析に失敗しました: {}", auth_data.error()));
  // The credential ID and public key live in the attested part, which is dereferenced from here
  // on.
  if (!auth_data->attested) return corvyn::make_error("登録応答の解析に失敗しました: no attested credential data");
  auto statement = parse_attestation_statement(made->att_stmt);
  if (!statement) return corvyn::make_error(fmt::format("登録応答の解析に失敗しました: {}", statement.error()));
  auto public_key = read_cose_public_key(auth_data->attested->public_key_cose);
  if (!public_key) return corvyn::make_error(fmt::format("登録応答の解析に失敗しました: {}", public_key.error()));

  PlaygroundRegisterResult result;
  result.rp_id = std::string(PLAYGROUND_RP_ID);
  result.credential_id = corvyn::hex_encode(auth_data->attested->credential_id);
  result.user_id = corvyn::hex_encode(params.user_id);
  result.user_name = user_name;
  result.resident_key = params.rk;
  result.user_verification = request.user_verification;
  result.resident_key_requirement = request.resident_key;
  result.attestation = request.attestation;
  // Only "required" can end up unsatisfied. With "preferred" and the verified flag clear this is
  // still true.
  result.user_verification_satisfied =
      request.user_verification != "required" || auth_data->has(kFlagUserVerified);
  result.public_key_alg = public_key->alg;
  result.public_key_type = public_key->alg == kCoseAlgEs256   ? "ES256"
                           : public_key->alg == kCoseAlgEdDsa ? "EdDSA"
                                                              : "Unknown";
  result.public_key = corvyn::hex_encode(public_key->raw);
  result.public_key_pem = public_key->alg == 0 ? std::string() : public_key_pem(public_key->alg, public_key->raw);
  result.aaguid = corvyn::hex_encode(auth_data->attested->aaguid);
  // Unless "direct" was asked for, the format and type are reported as "none" whatever the key
  // sent. With it, a signature without certificates is "self" and one with certificates is
  // "basic".
  result.fmt = direct ? made->fmt : "none";
  if (direct && !statement->sig.empty()) result.attestation_type = statement->x5c.empty() ? "self" : "basic";
  else result.attestation_type = "none";
  result.attestation_alg = static_cast<std::int32_t>(statement->alg.value_or(0));
  if (direct) {
    // The check uses the authenticator data exactly as received, since the signature covers those
    // bytes and not the parsed fields.
    const auto summary = summarize_attestation(made->fmt, statement->alg, statement->sig, statement->x5c, *public_key,
                                               signed_data(made->auth_data, params.challenge));
    result.attestation_verified = summary.verified;
    result.attestation_subject = summary.subject;
    result.attestation_cert_count = statement->x5c.size();
  }
  result.flags = flags_of(*auth_data);
  result.sign_count = auth_data->sign_count;
  result.rp_id_hash = corvyn::hex_encode(auth_data->rp_id_hash);
  result.auth_data = corvyn::hex_encode(made->auth_data);
  result.challenge = corvyn::hex_encode(params.challenge);
  result.extensions = list_extension_outputs(auth_data->extension_names);
  result.elapsed_ms = elapsed;
  return result;
}

corvyn::Result<PlaygroundAuthenticateResult> playground_authenticate(const PlaygroundAuthenticateRequest& request) {
  std::vector<Bytes> allow_list;
  for (const auto& credential : request.allow_credentials) {
    auto decoded = corvyn::hex_decode(credential.credential_id);
    if (!decoded) return corvyn::make_error(std::string(kBadCredentialIdText));
    allow_list.push_back(std::move(decoded).value());
  }
  // With no credential IDs the key searches for its own passkeys of this relying party. The flag
  // also decides how a "no credentials" failure is worded.
  const bool discoverable = allow_list.empty();
  auto challenge = corvyn::new_uuid_bytes(2);
  if (!challenge) return corvyn::make_error(challenge.error());

  const std::string rp_id(PLAYGROUND_RP_ID);
  std::uint64_t elapsed = 0;
  FidoAssert assertion;
  {
    // Options and assertion use the same open key, so the mode chosen fits the key that answers.
    auto key = open_fido_device();  // released, with HID_LOCK, at the end of this block
    if (!key) return corvyn::make_error(key.error());
    const auto options = read_playground_options(key->info.get(), key->force_pin_change);
    std::string pin;
    auto mode = choose_playground_uv_mode(options, request.pin, request.user_verification, pin);
    if (!mode) return corvyn::make_error(mode.error());

    const auto started = corvyn::process_clock().now();
    // Verification is set to true for the built-in method and otherwise left out rather than sent
    // as false; with a PIN, the PIN itself provides it. `pin` is passed as a pointer and must stay
    // alive until the call returns, and in the other modes the pointer is null even if a PIN was
    // typed.
    auto reply = get_assertion(key->device.get(),
                               {.rp_id = rp_id, .challenge = *challenge, .allow_list = allow_list,
                                .uv = *mode == UvMode::BuiltIn ? FIDO_OPT_TRUE : FIDO_OPT_OMIT,
                                .pin = *mode == UvMode::Pin ? pin.c_str() : nullptr});
    elapsed = elapsed_ms(started);
    const int r = reply.result;
    // Moved out of the block so that the answers outlive the open key.
    assertion = std::move(reply.assertion);
    if (r != FIDO_OK) {
      return corvyn::make_error(map_playground_error(ctap_text_failure(library_error_text(r)), discoverable));
    }
  }

  const auto rp_id_hash = sha256(std::span(reinterpret_cast<const std::uint8_t*>(rp_id.data()), rp_id.size()));
  PlaygroundAuthenticateResult result;
  result.rp_id = rp_id;
  result.challenge = corvyn::hex_encode(*challenge);
  result.discoverable = discoverable;
  result.user_verification = request.user_verification;
  result.elapsed_ms = elapsed;
  // A discoverable sign-in can return several accounts, one entry each. If one of them cannot be
  // parsed, the whole request fails instead of returning a partial list.
  for (std::size_t i = 0; i < fido_assert_count(assertion.get()); ++i) {
    const fido_assert_t* a = assertion.get();
    // libfido2 gives the authenticator data wrapped as a CBOR byte string. The inner bytes are
    // needed both for parsing and for the signature check, which would fail over the wrapped form.
    // A null pointer is passed on as an empty span.
    auto auth_data = unwrap_wrapped_auth_data(
        std::span(fido_assert_authdata_ptr(a, i), fido_assert_authdata_ptr(a, i) ? fido_assert_authdata_len(a, i) : 0));
    if (!auth_data) return corvyn::make_error(fmt::format("認証応答の解析に失敗しました: {}", auth_data.error()));
    auto parsed = parse_authenticator_data(*auth_data);
    if (!parsed) return corvyn::make_error(fmt::format("認証応答の解析に失敗しました: {}", parsed.error()));

    PlaygroundAssertionDto dto;
    dto.credential_id = corvyn::hex_encode(copy_bytes(fido_assert_id_ptr(a, i), fido_assert_id_len(a, i)));
    dto.user_id = corvyn::hex_encode(copy_bytes(fido_assert_user_id_ptr(a, i), fido_assert_user_id_len(a, i)));
    dto.user_name = text_or_empty(fido_assert_user_name(a, i));
    dto.user_display_name = text_or_empty(fido_assert_user_display_name(a, i));
    dto.user_verification_satisfied = request.user_verification != "required" || parsed->has(kFlagUserVerified);
    dto.flags = flags_of(*parsed);
    dto.sign_count = parsed->sign_count;
    const Bytes signature = copy_bytes(fido_assert_sig_ptr(a, i), fido_assert_sig_len(a, i));
    dto.signature = corvyn::hex_encode(signature);
    // Stays unset when the caller supplied no usable public key for this credential, so "unknown"
    // is kept apart from "wrong".
    dto.signature_verified =
        check_known_signature(request.known_credentials, dto.credential_id, signed_data(*auth_data, *challenge), signature);
    // The four-iterator form also compares the lengths, so a hash of another size counts as a
    // mismatch.
    dto.rp_id_hash_matches = std::equal(parsed->rp_id_hash.begin(), parsed->rp_id_hash.end(), rp_id_hash.begin(),
                                        rp_id_hash.end());
    dto.auth_data = corvyn::hex_encode(*auth_data);
    // An extension is listed when the library holds output for it, judged by a length above zero;
    // the values themselves are not copied.
    if (fido_assert_hmac_secret_len(a, i) > 0) dto.extensions.emplace_back("hmac-secret");
    if (fido_assert_largeblob_key_len(a, i) > 0) dto.extensions.emplace_back("largeBlobKey");
    if (fido_assert_blob_len(a, i) > 0) dto.extensions.emplace_back("credBlob");
    result.assertions.push_back(std::move(dto));
  }
  return result;
}

corvyn::Result<bool> playground_pin_needed(const PlaygroundPinCheckRequest& request) {
  const bool is_register = request.operation == "register";
  const bool uv_wanted = request.user_verification != "discouraged";
  auto options = read_selected_key_options();
  if (!options) return corvyn::make_error(options.error());
  // A key without a PIN has nothing to ask for. If verification is required and there is no
  // built-in method, it is the operation itself that reports the problem.
  if (!options->client_pin) return false;
  if (uv_wanted && options->uv) return false;
  // An always-UV key wants verification even when the request discourages it. Built-in
  // verification has ended the check above only for requests that want verification.
  bool need = uv_wanted || options->always_uv;
  if (is_register) {
    const bool wants_resident = request.resident_key && *request.resident_key != "discouraged" && options->rk;
    // makeCredUvNotRqd lets a key create non-discoverable credentials without verification, so a
    // resident one still needs the PIN. With verification discouraged and always_uv false, a
    // non-resident registration needs the PIN just when that option is off, and a sign-in does
    // not.
    need = need || wants_resident || !options->make_cred_uv_not_rqd;
  }
  // A pending PIN change is an error only if the PIN would be needed; otherwise the answer is
  // still false.
  if (need && options->force_pin_change) return corvyn::make_error(std::string(kForcePinChangeText));
  return need;
}

}  // namespace qxv_fido_core::fido
