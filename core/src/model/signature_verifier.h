#pragma once
// The one signature check of the core: ES256 (ECDSA P-256 with SHA-256, ASN.1 DER signature) and EdDSA
// (Ed25519). Answers true or false for a check that ran, nothing when it cannot run (another algorithm, a key
// of another type, a key that does not load).
#include <cstdint>
#include <optional>
#include <span>

#include "model/public_key.h"

namespace qxv_fido_core::fido {

// With an OpenSSL key (a certificate's, or one loaded from a credential key).
std::optional<bool> verify_signature(std::int64_t alg, EVP_PKEY* key, std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> signature);

// With a raw credential key (P-256 point or Ed25519 key).
std::optional<bool> verify_signature(std::int64_t alg, std::span<const std::uint8_t> raw_public_key,
                                     std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

}  // namespace qxv_fido_core::fido
