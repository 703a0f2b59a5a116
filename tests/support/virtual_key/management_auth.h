#pragma once
// The pinUvAuthParam check shared by credential management, bio enrolment and authenticatorConfig: the
// parameter is required, the protocol must be one the key supports, and the token needs `permission`.
#include "virtual_key/command_context.h"

namespace virtual_key {

std::uint8_t check_management_auth(CommandContext& ctx, const Cbor* protocol, const Cbor* param,
                                   std::span<const std::uint8_t> message, std::uint8_t permission);

}  // namespace virtual_key
