/*
 * Answers four authenticator commands with kCtapOther whatever the request holds, reading neither
 * the context nor the parameters and changing no key state.
 */
#include "virtual_key/commands.h"
namespace virtual_key {
CtapReply handle_reset(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
CtapReply handle_bio_enrollment(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
CtapReply handle_credential_management(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
CtapReply handle_config(CommandContext&, const Cbor&) { return CtapReply::error(kCtapOther); }
}
