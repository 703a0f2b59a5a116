#pragma once
// PIN/UV auth protocols 1 and 2: shared secret from ECDH P-256, encryption (AES-256-CBC) and
// authentication (HMAC-SHA-256, truncated to 16 bytes in protocol 1), and the check of a pinUvAuthParam
// against the key's current PIN/UV auth token.
#include <optional>
#include <string>

#include "virtual_key/command_context.h"

namespace virtual_key {

class PinProtocol {
 public:
  // The protocol `version` if the profile supports it.
  static std::optional<PinProtocol> select(const Cbor* version, const Profile& profile);
  static PinProtocol of(int version) { return PinProtocol(version); }

  int version() const { return version_; }
  // The shared secret with the platform's COSE key; nullopt when the key is malformed.
  std::optional<Bytes> shared_secret(const KeyPair& own, const Cbor& peer_cose) const;
  Bytes encrypt(const Bytes& key, std::span<const std::uint8_t> plaintext) const;
  std::optional<Bytes> decrypt(const Bytes& key, std::span<const std::uint8_t> ciphertext) const;
  Bytes authenticate(const Bytes& key, std::span<const std::uint8_t> message) const;
  bool verify(const Bytes& key, std::span<const std::uint8_t> message, const Cbor* signature) const;

 private:
  explicit PinProtocol(int version) : version_(version) {}
  int version_;
};

// Checks a command's pinUvAuthParam over `message` with the current token: needs `permission` and, for a
// token bound to another relying party, refuses it. Binds an unbound token to `rp_id` (when given).
std::uint8_t verify_token(KeyState& state, const PinProtocol& protocol, const Cbor* param,
                          std::span<const std::uint8_t> message, std::uint8_t permission,
                          const std::optional<std::string>& rp_id);

// The protocol of a command's pinUvAuthProtocol member, or the status to answer: MISSING_PARAMETER when
// absent, INVALID_PARAMETER when unsupported.
std::uint8_t protocol_status(const Cbor* version, const Profile& profile);

}  // namespace virtual_key
