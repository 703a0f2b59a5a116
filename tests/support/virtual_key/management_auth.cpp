/*
 * Checks a management command's authorization in order: parameter present, protocol supported,
 * then token.
 */
#include "virtual_key/management_auth.h"

#include "virtual_key/pin_protocol.h"

namespace virtual_key {

std::uint8_t check_management_auth(CommandContext& ctx, const Cbor* protocol, const Cbor* param,
                                   std::span<const std::uint8_t> message, std::uint8_t permission) {
  if (param == nullptr) return kCtapPuatRequired;
  if (auto status = protocol_status(protocol, ctx.profile()); status != kCtapOk) return status;
  // The dereference relies on protocol_status having accepted the same version. Passing nullopt
  // skips the token's RP check and binding.
  return verify_token(ctx.state(), *PinProtocol::select(protocol, ctx.profile()), param, message, permission,
                      std::nullopt);
}

}  // namespace virtual_key
