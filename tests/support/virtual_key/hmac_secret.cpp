/*
 * Turns the platform's encrypted salts into encrypted HMAC outputs. Reading agrees on a shared
 * secret, authenticates and decrypts the salts, and returns them with the protocol and secret. The
 * output step reuses both, so the answer is encrypted under the same secret.
 */
#include "virtual_key/hmac_secret.h"

namespace virtual_key {

std::optional<HmacSecretInput> read_hmac_secret(CommandContext& ctx, const Cbor& input, std::uint8_t& status) {
  const Cbor* key = input.find(1);
  const Cbor* salt_enc = input.find(2);
  const Cbor* salt_auth = input.find(3);
  if (!input.is_map() || key == nullptr || salt_enc == nullptr || !salt_enc->is_bytes() || salt_auth == nullptr) {
    status = kCtapMissingParameter;
    return std::nullopt;
  }
  const Cbor default_protocol(1);
  // A missing version means protocol 1, which select() still refuses if the profile does not list
  // it.
  const Cbor* version = input.find(4) != nullptr ? input.find(4) : &default_protocol;
  auto protocol = PinProtocol::select(version, ctx.profile());
  if (!protocol) {
    status = kCtapInvalidParameter;
    return std::nullopt;
  }
  auto shared = protocol->shared_secret(ctx.state().agreement_key(), *key);
  if (!shared) {
    status = kCtapInvalidParameter;
    return std::nullopt;
  }
  // The MAC covers the ciphertext, so it is checked before decryption.
  if (!protocol->verify(*shared, salt_enc->as_bytes(), salt_auth)) {
    status = kCtapPinAuthInvalid;
    return std::nullopt;
  }
  auto salts = protocol->decrypt(*shared, salt_enc->as_bytes());
  if (!salts || (salts->size() != 32 && salts->size() != 64)) {
    status = kCtapInvalidLength;
    return std::nullopt;
  }
  return HmacSecretInput{*protocol, std::move(*shared), std::move(*salts)};
}

Bytes hmac_secret_output(const HmacSecretInput& input, const Credential& credential, bool uv) {
  const Bytes& cred_random = uv ? credential.cred_random_with_uv : credential.cred_random_without_uv;
  // first(32) relies on read_hmac_secret having accepted only 32 or 64 bytes. Two salts give two
  // 32-byte outputs joined in salt order.
  Bytes output = hmac_sha256(cred_random, std::span(input.salts).first(32));
  if (input.salts.size() == 64) {
    Bytes second = hmac_sha256(cred_random, std::span(input.salts).subspan(32));
    output.insert(output.end(), second.begin(), second.end());
  }
  return input.protocol.encrypt(input.shared, output);
}

}  // namespace virtual_key
