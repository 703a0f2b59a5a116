// authenticatorSelection (0x0B): blink until the user touches this key.
#include "virtual_key/commands.h"

namespace virtual_key {

CtapReply handle_selection(CommandContext& ctx, const Cbor&) {
  return CtapReply::error(status_of(ctx.wait_for_user(ctx.profile().user_presence_timeout)));
}

}  // namespace virtual_key
