#pragma once
// The PIN and the authenticator settings of the selected key: setting and changing the PIN, the minimum PIN
// length, the forced PIN change and always-UV. Each call opens the key for its own duration and drops it
// (and HID_LOCK) on every exit path; PINs and the length are handed on exactly as received.
#include <cstdint>
#include <optional>
#include <string>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

corvyn::Result<void> set_pin(const std::string& pin);
corvyn::Result<void> change_pin(const std::string& current_pin, const std::string& new_pin);
// Without a PIN (absent or empty) the core sends authenticatorConfig itself, with no PIN token.
corvyn::Result<void> set_min_pin_length(const std::optional<std::string>& pin, std::uint8_t min_length);
corvyn::Result<void> force_change_pin(const std::string& pin);
corvyn::Result<void> toggle_always_uv(const std::string& pin);

// authenticatorConfig setMinPINLength carrying only newMinPINLength: the command byte, then canonical CBOR.
Bytes encode_set_min_pin_length(std::uint8_t min_length);

}  // namespace qxv_fido_core::fido
