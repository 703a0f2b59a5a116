// authenticatorReset (0x07): only within the power-up window (measured on the process clock), and only
// after a touch. Everything goes: credentials, PIN, fingerprints, settings.
#include "virtual_key/commands.h"

namespace virtual_key {

CtapReply handle_reset(CommandContext& ctx, const Cbor&) {
  const Profile& p = ctx.profile();
  KeyState& s = ctx.state();
  if (ctx.now() - s.powered_at > p.reset_window) return CtapReply::error(kCtapNotAllowed);
  UserOutcome outcome = ctx.wait_for_user(p.user_presence_timeout);
  if (outcome != UserOutcome::Touched) return CtapReply::error(status_of(outcome));
  s.factory_setup(p, /*with_initial_contents=*/false);
  return CtapReply::ok();
}

}  // namespace virtual_key
