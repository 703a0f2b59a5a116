#pragma once
// PIN/UV auth protocol one: a PIN token from the key (getKeyAgreement, then getPinToken with the PIN hash
// encrypted under the ECDH P-256 shared secret), and the primitives the protocol is made of.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "corvyn/result.h"
#include "model/ctap_failure.h"
#include "transport/raw_key_channel.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// AES-256-CBC with an all-zero IV and no padding; the input must be whole 16-byte blocks.
corvyn::Result<Bytes> aes256_cbc_zero_iv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input,
                                         bool encrypt);

// The PIN token, the key's status on refusal (0x31 wrong PIN, 0x32 blocked, ...) or an error text.
CtapResult<Bytes> pin_v1_get_pin_token(RawKeyChannel& channel, const std::string& pin);

}  // namespace qxv_fido_core::fido
