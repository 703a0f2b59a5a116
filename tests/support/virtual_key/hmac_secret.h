#pragma once
// The hmac-secret extension of getAssertion: the platform sends salts encrypted with a PIN-protocol shared
// secret; the key answers HMAC-SHA-256(CredRandom, salt) with CredRandomWithUV or CredRandomWithoutUV.
#include <optional>

#include "virtual_key/command_context.h"
#include "virtual_key/pin_protocol.h"

namespace virtual_key {

struct HmacSecretInput {
  PinProtocol protocol = PinProtocol::of(1);
  Bytes shared;
  Bytes salts;  // 32 or 64 bytes
};

// Reads and checks the extension input; nullopt with `status` set when it is refused.
std::optional<HmacSecretInput> read_hmac_secret(CommandContext& ctx, const Cbor& input, std::uint8_t& status);
// The encrypted output for `credential`.
Bytes hmac_secret_output(const HmacSecretInput& input, const Credential& credential, bool uv);

}  // namespace virtual_key
