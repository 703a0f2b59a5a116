#pragma once
// Authenticator data carries CBOR of its own (the attested credential's public key, the extensions) that
// libfido2 hands to libcbor when it reads a makeCredential or getAssertion reply. The bounds walk of the reply
// sees it only as a byte string, so it is walked here too.
#include <cstdint>
#include <span>

#include "corvyn/result.h"

namespace qxv_fido_core::fido {

// Checks the CBOR inside `auth_data` (rpIdHash, flags, signCount, then the attested credential data when flag
// AT is set and the extensions when flag ED is set).
corvyn::Result<void> check_auth_data_bounds(std::span<const std::uint8_t> auth_data);

// The same for the authData member (0x02) of a makeCredential or getAssertion reply `body` (the CBOR map after
// the status byte), which must already have passed corvyn::check_cbor_bounds. A body without one passes.
corvyn::Result<void> check_reply_auth_data_bounds(std::span<const std::uint8_t> body);

}  // namespace qxv_fido_core::fido
