/*
 * Decides whether a request counts as user-verified, trying in turn the empty-parameter probe, a
 * token, the fingerprint sensor and the alwaysUv rule. The first that applies settles the outcome,
 * so a request with a token never reaches the sensor. Retries and the token live in the shared
 * KeyState, so one request affects the next.
 */
#include "virtual_key/user_verification.h"

#include "virtual_key/pin_protocol.h"

namespace virtual_key {

bool uv_protected(const KeyState& state) { return state.pin_hash.has_value() || !state.templates.empty(); }

bool option(const Cbor* options, const char* name, bool fallback) {
  if (options == nullptr) return fallback;
  const Cbor* v = options->find(name);
  return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

UvOutcome establish_uv(CommandContext& ctx, const UvRequest& r) {
  KeyState& s = ctx.state();
  const Profile& p = ctx.profile();
  if (r.pin_uv_auth_param != nullptr && r.pin_uv_auth_param->is_bytes() && r.pin_uv_auth_param->as_bytes().empty()) {
    // The platform asks which key the user means: a touch, then whether a PIN is set.
    UserOutcome outcome = ctx.wait_for_user(p.user_presence_timeout);
    if (outcome != UserOutcome::Touched) return {status_of(outcome)};
    return {s.pin_hash ? kCtapPinInvalid : kCtapPinNotSet};
  }
  if (r.pin_uv_auth_param != nullptr) {
    if (auto status = protocol_status(r.pin_uv_auth_protocol, p); status != kCtapOk) return {status};
    if (!uv_protected(s)) return {kCtapPinNotSet};
    // Dereferenced below without a test, relying on protocol_status having accepted the same
    // version.
    auto protocol = PinProtocol::select(r.pin_uv_auth_protocol, p);
    std::uint8_t status =
        verify_token(s, *protocol, r.pin_uv_auth_param, r.client_data_hash, r.permission, r.rp_id);
    if (status != kCtapOk) return {status};
    return {kCtapOk, true};
  }
  if (option(r.options, "uv", false)) {
    if (!p.fingerprint || s.templates.empty()) return {kCtapInvalidOption};
    if (s.uv_retries <= 0) return {kCtapUvBlocked};
    UserOutcome outcome = ctx.wait_for_user(p.user_presence_timeout);
    if (outcome == UserOutcome::Denied) {
      // Only a denial costs a retry; a timeout or cancel leaves the count, and a touch restores it
      // to kMaxUvRetries. With one left, a denial answers blocked at once.
      --s.uv_retries;
      return {s.uv_retries <= 0 ? kCtapUvBlocked : kCtapUvInvalid};
    }
    if (outcome != UserOutcome::Touched) return {status_of(outcome)};
    s.uv_retries = kMaxUvRetries;
    return {kCtapOk, true, true};
  }
  if (s.always_uv) return {uv_protected(s) ? kCtapPuatRequired : kCtapPinNotSet};
  return {kCtapOk, false};
}

}  // namespace virtual_key
