/*
 * Implements the two PIN/UV auth protocols behind one class, with version_ choosing key layout, IV
 * and MAC length. A caller selects a protocol, derives the shared secret, then encrypts, decrypts
 * or verifies with it. Token checks use the same MAC code, with the token value as the key.
 */
#include "virtual_key/pin_protocol.h"

#include <algorithm>

namespace virtual_key {

std::optional<PinProtocol> PinProtocol::select(const Cbor* version, const Profile& profile) {
  if (version == nullptr || !version->is_int()) return std::nullopt;
  const auto v = version->as_int();
  if (std::find(profile.pin_protocols.begin(), profile.pin_protocols.end(), v) == profile.pin_protocols.end())
    return std::nullopt;
  return PinProtocol(static_cast<int>(v));
}

std::uint8_t protocol_status(const Cbor* version, const Profile& profile) {
  if (version == nullptr) return kCtapMissingParameter;
  return PinProtocol::select(version, profile) ? kCtapOk : kCtapInvalidParameter;
}

// Protocol 1 yields one 32-byte key for both uses. Protocol 2 yields 64 bytes, HMAC key first and
// AES key second, and the other methods rely on that order.
std::optional<Bytes> PinProtocol::shared_secret(const KeyPair& own, const Cbor& peer_cose) const {
  auto peer = KeyPair::from_cose(peer_cose);
  if (!peer || peer->alg() != kAlgEs256) return std::nullopt;
  Bytes z = own.ecdh(*peer);
  if (z.size() != 32) return std::nullopt;
  if (version_ == 1) return sha256(z);
  const Bytes salt(32, 0);
  return concat({hkdf_sha256(salt, z, "CTAP2 HMAC key", 32), hkdf_sha256(salt, z, "CTAP2 AES key", 32)});
}

// Protocol 2 puts a fresh 16-byte IV in front, so 32 bytes of plaintext become 48; protocol 1
// keeps the length.
Bytes PinProtocol::encrypt(const Bytes& key, std::span<const std::uint8_t> plaintext) const {
  if (version_ == 1) return aes256_cbc(key, Bytes(16, 0), plaintext, true);
  Bytes iv = random_bytes(16);
  return concat({iv, aes256_cbc(std::span(key).subspan(32), iv, plaintext, true)});
}

std::optional<Bytes> PinProtocol::decrypt(const Bytes& key, std::span<const std::uint8_t> ciphertext) const {
  if (version_ == 1) {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
    return aes256_cbc(key, Bytes(16, 0), ciphertext, false);
  }
  // The minimum of 32 is the IV plus one cipher block.
  if (ciphertext.size() < 32 || ciphertext.size() % 16 != 0) return std::nullopt;
  return aes256_cbc(std::span(key).subspan(32), ciphertext.first(16), ciphertext.subspan(16), false);
}

Bytes PinProtocol::authenticate(const Bytes& key, std::span<const std::uint8_t> message) const {
  // Protocol 2's shared secret carries the HMAC key in its first half; a token is used whole.
  std::span<const std::uint8_t> hmac_key = key.size() == 64 ? std::span(key).first(32) : std::span(key);
  Bytes mac = hmac_sha256(hmac_key, message);
  // Protocol 1 sends only the first 16 bytes of the MAC, so verify() refuses a full 32-byte one.
  if (version_ == 1) mac.resize(16);
  return mac;
}

bool PinProtocol::verify(const Bytes& key, std::span<const std::uint8_t> message, const Cbor* signature) const {
  if (signature == nullptr || !signature->is_bytes()) return false;
  return authenticate(key, message) == signature->as_bytes();
}

std::uint8_t verify_token(KeyState& state, const PinProtocol& protocol, const Cbor* param,
                          std::span<const std::uint8_t> message, std::uint8_t permission,
                          const std::optional<std::string>& rp_id) {
  // The MAC is checked before permissions, so those are reported only to a holder of the token.
  if (!state.token.valid || !protocol.verify(state.token.value, message, param)) return kCtapPinAuthInvalid;
  if ((state.token.permissions & permission) == 0) return kCtapUnauthorizedPermission;
  // The first successful use with an RP id binds the token to it; a later call naming another RP
  // is refused.
  if (rp_id) {
    if (state.token.rp_id && *state.token.rp_id != *rp_id) return kCtapUnauthorizedPermission;
    state.token.rp_id = rp_id;
  }
  return kCtapOk;
}

}  // namespace virtual_key
