#pragma once
// How makeCredential and getAssertion establish user verification: a pinUvAuthParam over the client data
// hash made with a token, or the built-in fingerprint sensor (uv option); the zero-length pinUvAuthParam
// probe; and the alwaysUv / "UV needed" rules of a protected key.
#include <optional>
#include <string>

#include "virtual_key/command_context.h"

namespace virtual_key {

struct UvRequest {
  const Cbor* pin_uv_auth_param = nullptr;
  const Cbor* pin_uv_auth_protocol = nullptr;
  const Cbor* options = nullptr;
  Bytes client_data_hash;
  std::uint8_t permission = 0;
  std::string rp_id;
};

struct UvOutcome {
  std::uint8_t status = kCtapOk;  // non-zero: answer this
  bool uv = false;                // user verified
  bool touched = false;           // the built-in verification was also a touch
};

// Whether a key with this state counts as protected by user verification.
bool uv_protected(const KeyState& state);
UvOutcome establish_uv(CommandContext& ctx, const UvRequest& request);
// The value of a boolean option (`fallback` when absent).
bool option(const Cbor* options, const char* name, bool fallback);

}  // namespace virtual_key
