/*
 * Encodes a CTAP2 registration request, sends it over a raw channel and reads the new credential
 * from the reply. make_credential_raw drives the whole path: it hashes the challenge, in PIN mode
 * obtains a token and computes the authentication parameter, then encodes, sends and parses.
 * Failures keep two forms, a status byte from the key or a text from this side, so callers can
 * word key statuses themselves. The CBOR helpers signal failure by a null item or false, which
 * becomes an error before anything is sent.
 */
#include "operations/make_credential.h"

#include <fmt/format.h>

#include <memory>

#include "model/authenticator_data.h"
#include "transport/cbor_item.h"
#include "transport/ctaphid.h"
#include "model/error_texts.h"
#include "transport/open_raw.h"
#include "transport/pin_protocol_one.h"

namespace qxv_fido_core::fido {
namespace {

// PIN protocol one sends the first 16 of the 32 bytes of HMAC-SHA-256.
constexpr std::size_t kPinUvAuthParamSize = 16;

// Names are never sent as empty strings. An anchor registration sets no user name, for example, so
// the key receives a single space.
CborItem text_or_blank(std::string_view text) { return cbor_text(text.empty() ? std::string_view(" ") : text); }

// "id" or "alg" goes in before "type" because CTAP2 canonical order puts shorter text keys first.
// A null result means the entry could not be built.
CborItem public_key_entry(const char* id_key, CborItem id_value) {
  CborItem entry(cbor_new_definite_map(2));
  if (!cbor_put(entry.get(), cbor_text(id_key), std::move(id_value)) ||
      !cbor_put(entry.get(), cbor_text("type"), cbor_text("public-key"))) {
    return nullptr;
  }
  return entry;
}

CborItem array_of(std::vector<CborItem> items) {
  CborItem array(cbor_new_definite_array(items.size()));
  for (auto& item : items) {
    // One null item fails the whole array, so callers may push entries unchecked. libcbor takes
    // its own reference on a push, which leaves each CborItem free to release its own.
    if (!array || !item || !cbor_array_push(array.get(), item.get())) return nullptr;
  }
  return array;
}

}  // namespace

corvyn::Result<Bytes> ctap2_send_cbor(RawKeyChannel& channel, std::span<const std::uint8_t> message) {
  auto reply = ctaphid_transact(channel, kCtaphidCbor, message, kCtap2Timeout);
  if (!reply) return corvyn::make_error(reply.error());
  // Guarantees at least the status byte, which make_credential_raw reads without a check. The
  // status itself is not judged here.
  if (reply->empty()) return corvyn::make_error("CTAP2 の応答が空でした。");
  return reply;
}

std::string touch_timeout_text(std::string text) {
  // Only the wait for the reply to begin is the touch wait; a reply that stalls part-way keeps its own text.
  if (text == kReplyTimeoutText) return std::string(kUserActionTimeoutText);
  return text;
}

corvyn::Result<Bytes> encode_make_credential(const MakeCredentialParams& params,
                                             std::span<const std::uint8_t> client_data_hash,
                                             std::span<const std::uint8_t> pin_uv_auth_param) {
  const bool pin_mode = params.uv_mode == UvMode::Pin;
  // Keys 1, 2, 3, 4 and 7 are always present, hence 5. An exclusion list adds key 5, hmac-secret
  // key 6, and PIN mode keys 8 and 9: PIN mode with a list and no hmac-secret makes 5 + 1 + 0 + 2
  // = 8. libcbor refuses pairs beyond a definite map's size, so a new key must be counted here
  // too.
  const std::size_t entries =
      5 + (params.exclude_list.empty() ? 0 : 1) + (params.hmac_secret ? 1 : 0) + (pin_mode ? 2 : 0);
  CborItem map(cbor_new_definite_map(entries));

  CborItem rp(cbor_new_definite_map(2));
  // `ok` gathers each result; after a failure the later puts are skipped, and the single test
  // before encoding reports it.
  bool ok = cbor_put(rp.get(), cbor_text("id"), cbor_text(params.rp_id)) &&
            cbor_put(rp.get(), cbor_text("name"), text_or_blank(params.rp_name));

  // Stands in for a missing user id, so the key gets one zero byte instead of an empty string.
  static const Bytes kEmptyUserId{0x00};
  CborItem user(cbor_new_definite_map(3));
  ok = ok && cbor_put(user.get(), cbor_text("id"), cbor_bytes(params.user_id.empty() ? kEmptyUserId : params.user_id)) &&
       cbor_put(user.get(), cbor_text("name"), text_or_blank(params.user_name)) &&
       cbor_put(user.get(), cbor_text("displayName"), text_or_blank(params.user_display_name));

  std::vector<CborItem> algorithms;
  for (const std::int64_t alg : params.algorithms) algorithms.push_back(public_key_entry("alg", cbor_int(alg)));
  if (algorithms.empty()) algorithms.push_back(public_key_entry("alg", cbor_int(kCoseEs256)));

  ok = ok && cbor_put(map.get(), cbor_int(1), cbor_bytes(client_data_hash)) &&
       cbor_put(map.get(), cbor_int(2), std::move(rp)) && cbor_put(map.get(), cbor_int(3), std::move(user)) &&
       cbor_put(map.get(), cbor_int(4), array_of(std::move(algorithms)));

  // An empty list is left out instead of sent as an empty array, matching the count above.
  if (ok && !params.exclude_list.empty()) {
    std::vector<CborItem> excluded;
    for (const auto& id : params.exclude_list) excluded.push_back(public_key_entry("id", cbor_bytes(id)));
    ok = cbor_put(map.get(), cbor_int(5), array_of(std::move(excluded)));
  }
  if (ok && params.hmac_secret) {
    CborItem extensions(cbor_new_definite_map(1));
    ok = cbor_put(extensions.get(), cbor_text("hmac-secret"), CborItem(cbor_build_bool(true))) &&
         cbor_put(map.get(), cbor_int(6), std::move(extensions));
  }
  const bool builtin_uv = params.uv_mode == UvMode::BuiltIn;
  // "uv" is sent only when the key's own verification is wanted. In PIN mode the authentication
  // parameter under key 8 does that work, and in None mode neither is sent.
  CborItem options(cbor_new_definite_map(builtin_uv ? 2 : 1));
  ok = ok && cbor_put(options.get(), cbor_text("rk"), CborItem(cbor_build_bool(params.rk)));
  if (builtin_uv) ok = ok && cbor_put(options.get(), cbor_text("uv"), CborItem(cbor_build_bool(true)));
  ok = ok && cbor_put(map.get(), cbor_int(7), std::move(options));
  if (pin_mode) {
    ok = ok && cbor_put(map.get(), cbor_int(8), cbor_bytes(pin_uv_auth_param)) &&
         cbor_put(map.get(), cbor_int(9), cbor_int(1));
  }
  if (!ok) return corvyn::make_error("CBOR item could not be built");
  return cbor_encode(map.get());
}

corvyn::Result<MakeCredentialAttestation> parse_make_credential_response(std::span<const std::uint8_t> body) {
  auto decoded = cbor_decode(body);
  if (!decoded) return corvyn::make_error(decoded.error());
  const cbor_item_t* fmt_item = cbor_map_find(decoded->get(), 1);
  const cbor_item_t* auth_data = cbor_map_find(decoded->get(), 2);
  const cbor_item_t* att_stmt = cbor_map_find(decoded->get(), 3);
  // The type and definite-length tests must come before the handle and length reads below, which
  // expect one contiguous string.
  if (!fmt_item || !cbor_isa_string(fmt_item) || !cbor_string_is_definite(fmt_item)) {
    return corvyn::make_error("fmt is missing");
  }
  if (!auth_data || !cbor_isa_bytestring(auth_data) || !cbor_bytestring_is_definite(auth_data)) {
    return corvyn::make_error("authData is missing");
  }
  if (!att_stmt || !cbor_isa_map(att_stmt)) return corvyn::make_error("attStmt is missing");

  MakeCredentialAttestation attestation;
  // Copied out, because the item's memory belongs to `decoded` and ends with this function.
  attestation.fmt.assign(reinterpret_cast<const char*>(cbor_string_handle(fmt_item)), cbor_string_length(fmt_item));
  const auto raw = cbor_bytes_of(auth_data);
  attestation.auth_data.assign(raw.begin(), raw.end());
  // The statement is encoded again from the decoded item, not cut from the reply bytes.
  auto statement = cbor_encode(att_stmt);
  if (!statement) return corvyn::make_error(statement.error());
  attestation.att_stmt = std::move(statement).value();

  auto parsed = parse_authenticator_data(raw);
  if (!parsed) return corvyn::make_error(parsed.error());
  // A successful result therefore always has a credential id that is not empty.
  if (!parsed->attested || parsed->attested->credential_id.empty()) {
    return corvyn::make_error("no attested credential data");
  }
  attestation.credential_id = parsed->attested->credential_id;
  attestation.aaguid = parsed->attested->aaguid;
  attestation.public_key_cose = parsed->attested->public_key_cose;
  return attestation;
}

CtapResult<MakeCredentialAttestation> make_credential_raw(const MakeCredentialParams& params) {
  auto channel = open_raw_device();  // released (with HID_LOCK) on every return below
  if (!channel) return ctap_text_failure(channel.error());

  const auto client_data_hash = sha256(params.challenge);
  Bytes pin_uv_auth_param;
  if (params.uv_mode == UvMode::Pin) {
    // The token is fetched on the channel that later carries the registration. Its failure is
    // passed on whole, so a key status from the PIN exchange can still be worded by the caller.
    auto token = pin_v1_get_pin_token(*channel, params.pin);
    if (!token) return token.failure();
    // The token keys a MAC over the same hash that is sent under key 1; a parameter computed over
    // another hash would not match on the key.
    const auto mac = hmac_sha256(*token, client_data_hash);
    pin_uv_auth_param.assign(mac.begin(), mac.begin() + kPinUvAuthParamSize);
  }

  auto encoded = encode_make_credential(params, client_data_hash, pin_uv_auth_param);
  if (!encoded) return ctap_text_failure(fmt::format("登録コマンド構築失敗: {}", encoded.error()));
  Bytes message{kCtapMakeCredential};
  message.insert(message.end(), encoded->begin(), encoded->end());

  auto reply = ctap2_send_cbor(*channel, message);
  if (!reply) return ctap_text_failure(touch_timeout_text(reply.error()));
  // A nonzero first byte is the key's refusal and has no attestation to parse. A reply starting
  // with 0x19 becomes status 0x19, which register_key_anchor words as ALREADY_REGISTERED.
  if ((*reply)[0] != 0x00) return ctap_status_failure((*reply)[0]);
  auto attestation = parse_make_credential_response(std::span(*reply).subspan(1));
  if (!attestation) return ctap_text_failure(fmt::format("登録応答の解析に失敗しました: {}", attestation.error()));
  return std::move(attestation).value();
}

// Adds exactly 32 bytes, so 37 bytes of `data` give 69. With authenticator data and the client
// data as arguments, this is the message a WebAuthn signature covers.
Bytes append_sha256(std::span<const std::uint8_t> data, std::span<const std::uint8_t> input) {
  Bytes out(data.begin(), data.end());
  const auto digest = sha256(input);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

}  // namespace qxv_fido_core::fido
