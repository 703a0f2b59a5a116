#pragma once
// Reads authenticatorData as a relying party would, so tests can check flags, counters, the credential
// public key and extension outputs, and verify signatures with OpenSSL.
#include <optional>

#include "virtual_key/cbor.h"
#include "virtual_key/crypto.h"

namespace virtual_key::testing {

struct ParsedAuthData {
  Bytes rp_id_hash;
  std::uint8_t flags = 0;
  std::uint32_t sign_count = 0;
  Bytes aaguid;
  Bytes credential_id;
  std::optional<Cbor> credential_key;
  std::optional<Cbor> extensions;
};

corvyn::Result<ParsedAuthData> parse_auth_data(std::span<const std::uint8_t> data);

}  // namespace virtual_key::testing
