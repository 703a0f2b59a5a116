#pragma once
// authenticatorData: rpIdHash (32) | flags | signCount (4, big-endian) | [attested credential data] |
// [extensions as a CBOR map].
#include <optional>

#include "virtual_key/key_state.h"

namespace virtual_key {

enum AuthDataFlag : std::uint8_t { kFlagUp = 0x01, kFlagUv = 0x04, kFlagAt = 0x40, kFlagEd = 0x80 };

Bytes auth_data(std::span<const std::uint8_t> rp_id_hash, std::uint8_t flags, std::uint32_t sign_count,
                const std::optional<Bytes>& attested_credential, const std::optional<Cbor>& extensions);
// aaguid (16) | credentialIdLength (2) | credentialId | COSE public key.
Bytes attested_credential_data(std::span<const std::uint8_t> aaguid, const Credential& credential);

}  // namespace virtual_key
