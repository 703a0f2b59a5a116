#pragma once
// Authenticator data as a key signs it (rpIdHash | flags | signCount | [attested credential data] |
// [extensions]) and the attestation statement of a registration, read with every length checked against the
// bytes there are: a malformed answer is an error text, never a read past the end.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

inline constexpr std::uint8_t kFlagUserPresent = 0x01;
inline constexpr std::uint8_t kFlagUserVerified = 0x04;
inline constexpr std::uint8_t kFlagAttestedCredentialData = 0x40;
inline constexpr std::uint8_t kFlagExtensionData = 0x80;

struct AttestedCredentialData {
  Bytes aaguid;           // 16 bytes
  Bytes credential_id;
  Bytes public_key_cose;  // the COSE_Key, encoded as sent
};

struct AuthenticatorData {
  Bytes rp_id_hash;  // 32 bytes
  std::uint8_t flags = 0;
  std::uint32_t sign_count = 0;
  std::optional<AttestedCredentialData> attested;
  std::vector<std::string> extension_names;  // the text keys of the extension outputs, in map order

  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

corvyn::Result<AuthenticatorData> parse_authenticator_data(std::span<const std::uint8_t> bytes);

// The authenticator data of an assertion as libfido2 hands it over, still wrapped in its CBOR byte string.
corvyn::Result<Bytes> unwrap_wrapped_auth_data(std::span<const std::uint8_t> wrapped);

struct AttestationStatement {
  std::optional<std::int64_t> alg;
  Bytes sig;                // empty when the statement carries none
  std::vector<Bytes> x5c;   // DER certificates, leaf first
};

// An encoded attStmt map; members other than alg, sig and x5c are passed over.
corvyn::Result<AttestationStatement> parse_attestation_statement(std::span<const std::uint8_t> att_stmt);

}  // namespace qxv_fido_core::fido
