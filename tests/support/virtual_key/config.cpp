// authenticatorConfig (0x0D): toggleAlwaysUv and setMinPINLength (with forceChangePin).
#include "virtual_key/commands.h"
#include "virtual_key/management_auth.h"
#include "virtual_key/user_verification.h"

namespace virtual_key {
namespace {

enum SubCommand { kEnableEnterpriseAttestation = 1, kToggleAlwaysUv = 2, kSetMinPinLength = 3 };
constexpr std::uint8_t kInvalidSubcommand = 0x3E;
constexpr std::size_t kMaxMinPinLengthRpIds = 4;

// Every check comes before the first write to the state, so a refused request changes nothing.
// Omitted parameters keep the current length and do not force a change.
CtapReply set_min_pin_length(KeyState& s, const Cbor* sub_params) {
  int new_length = s.min_pin_length;
  bool force = false;
  if (sub_params != nullptr) {
    if (const Cbor* len = sub_params->find(1); len != nullptr) {
      if (!len->is_int()) return CtapReply::error(kCtapInvalidParameter);
      // The minimum can stay or rise but not fall: at 6, a request for 5 is refused. The ceiling
      // of 63 matches the longest PIN that client PIN handling accepts.
      if (len->as_int() < s.min_pin_length || len->as_int() > 63) return CtapReply::error(kCtapPinPolicyViolation);
      new_length = static_cast<int>(len->as_int());
    }
    if (const Cbor* rps = sub_params->find(2); rps != nullptr && rps->is_array() &&
                                               rps->items().size() > kMaxMinPinLengthRpIds)
      return CtapReply::error(kCtapPinPolicyViolation);
    if (const Cbor* f = sub_params->find(3); f != nullptr && f->is_bool()) force = f->as_bool();
  }
  if (force && !s.pin_hash) return CtapReply::error(kCtapPinNotSet);
  s.min_pin_length = new_length;
  // A PIN shorter than the new minimum must be changed before it is used again.
  if (force || (s.pin_hash && s.pin_code_points < static_cast<std::size_t>(new_length))) s.force_pin_change = true;
  return CtapReply::ok();
}

}  // namespace

CtapReply handle_config(CommandContext& ctx, const Cbor& params) {
  KeyState& s = ctx.state();
  const Cbor* sub = params.find(1);
  if (sub == nullptr || !sub->is_int()) return CtapReply::error(kCtapMissingParameter);
  const auto subcommand = sub->as_int();
  const Cbor* sub_params = params.find(2);
  // Authorization is needed once the key is protected, and is also checked when the caller sends
  // parameter 4 to an unprotected key.
  if (uv_protected(s) || params.find(4) != nullptr) {
    // Rebuilds the authenticated message: 32 bytes of 0xFF, the command byte, the subcommand, then
    // the parameters. These are encoded anew in canonical form, so the platform must have
    // authenticated that same form.
    Bytes message(32, 0xFF);
    message.push_back(0x0D);
    message.push_back(static_cast<std::uint8_t>(subcommand));
    if (sub_params != nullptr) {
      Bytes encoded = sub_params->encode();
      message.insert(message.end(), encoded.begin(), encoded.end());
    }
    if (auto status = check_management_auth(ctx, params.find(3), params.find(4), message, kPermAuthenticatorConfig);
        status != kCtapOk)
      return CtapReply::error(status);
  }
  switch (subcommand) {
    case kToggleAlwaysUv: s.always_uv = !s.always_uv; return CtapReply::ok();
    case kSetMinPinLength: return set_min_pin_length(s, sub_params);
    case kEnableEnterpriseAttestation: return CtapReply::error(kCtapInvalidParameter);
    default: return CtapReply::error(kInvalidSubcommand);
  }
}

}  // namespace virtual_key
