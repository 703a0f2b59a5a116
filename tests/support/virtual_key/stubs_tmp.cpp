#include "virtual_key/commands.h"
namespace virtual_key {
CtapReply handle_reset(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
CtapReply handle_bio_enrollment(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
CtapReply handle_credential_management(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
CtapReply handle_config(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
Bytes handle_u2f(CommandContext&, std::span<const std::uint8_t>, U2fRequestInfo&, std::uint16_t& sw) { sw = 0x6D00; return {0x6D, 0x00}; }
}
