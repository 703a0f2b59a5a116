// authenticatorClientPIN (0x06): retries, key agreement, set/change PIN, PIN and UV tokens.
#include <algorithm>

#include "virtual_key/commands.h"
#include "virtual_key/pin_protocol.h"

namespace virtual_key {
namespace {

enum SubCommand {
  kGetPinRetries = 1,
  kGetKeyAgreement = 2,
  kSetPin = 3,
  kChangePin = 4,
  kGetPinToken = 5,
  kGetTokenUsingUv = 6,
  kGetUvRetries = 7,
  kGetTokenUsingPin = 9,
};

constexpr std::uint8_t kInvalidSubcommand = 0x3E;
// Granted to PIN tokens on profiles without ctap21, where the request has no way to name
// permissions.
constexpr std::uint8_t kAllPermissions = 0x3F;

// Holds references to the handler's arguments, so it must not outlive the call to
// handle_client_pin. The numbers passed to get() are the parameter keys of the request map.
struct Request {
  CommandContext& ctx;
  const Cbor& params;
  PinProtocol protocol;
  KeyState& s() { return ctx.state(); }
  const Cbor* get(int key) const { return params.find(key); }
  bool has_bytes(int key) const { return get(key) != nullptr && get(key)->is_bytes(); }
};

// Combines the platform's public key in parameter 3 with the key's current agreement key. A
// platform that fetched the agreement key before it was regenerated ends up with a different
// secret.
std::optional<Bytes> shared_secret(Request& r) {
  const Cbor* peer = r.get(3);
  if (peer == nullptr || !peer->is_map()) return std::nullopt;
  return r.protocol.shared_secret(r.s().agreement_key(), *peer);
}

// Decrypts and checks a new PIN: 64 bytes of PIN padded with zeros, at least the minimum length in code
// points, at most 63 bytes.
std::optional<std::string> decrypt_new_pin(Request& r, const Bytes& shared, std::uint8_t& status) {
  // Parameter 5 is dereferenced without a test; both callers have already checked has_bytes(5).
  auto padded = r.protocol.decrypt(shared, r.get(5)->as_bytes());
  if (!padded || padded->size() != 64) {
    status = kCtapPinPolicyViolation;
    return std::nullopt;
  }
  // The PIN ends at the first zero byte, so "1234" followed by 60 zeros gives four bytes. Without
  // a zero the PIN is 64 bytes long and fails the next check.
  auto end = std::find(padded->begin(), padded->end(), 0);
  std::string pin(padded->begin(), end);
  if (pin.size() > 63 || utf8_code_points(pin) < static_cast<std::size_t>(std::max(4, r.s().min_pin_length))) {
    status = kCtapPinPolicyViolation;
    return std::nullopt;
  }
  return pin;
}

// Checks pinHashEnc against the stored PIN, counting retries and the per-power-up block.
std::uint8_t check_pin_hash(Request& r, const Bytes& shared) {
  KeyState& s = r.s();
  // The attempt is charged before decryption, so a hash that cannot be decrypted costs a retry
  // too. A match restores the full count below.
  --s.pin_retries;
  auto hash = r.protocol.decrypt(shared, r.get(6)->as_bytes());
  // The stored hash is dereferenced here, so pin_usable must have passed first.
  if (!hash || hash->size() != 16 || *hash != *s.pin_hash) {
    // A wrong PIN also ends the current key agreement: the platform has to fetch the new public
    // key before its next attempt can succeed.
    s.regenerate_key_agreement();
    ++s.pin_failures_since_power_up;
    // Running out of retries is tested first because it outranks the block that a power cycle
    // lifts.
    if (s.pin_retries <= 0) return kCtapPinBlocked;
    if (s.pin_failures_since_power_up >= kPinFailuresUntilPowerCycle) return kCtapPinAuthBlocked;
    return kCtapPinInvalid;
  }
  s.pin_retries = kMaxPinRetries;
  s.pin_failures_since_power_up = 0;
  return kCtapOk;
}

// Call this before check_pin_hash: it guarantees a stored hash and at least one retry left, so the
// counter cannot drop below zero.
std::uint8_t pin_usable(KeyState& s) {
  if (!s.pin_hash) return kCtapPinNotSet;
  if (s.pin_retries <= 0) return kCtapPinBlocked;
  if (s.pin_failures_since_power_up >= kPinFailuresUntilPowerCycle) return kCtapPinAuthBlocked;
  return kCtapOk;
}

// Overwrites the stored token, so the key holds one token at a time and a new one replaces its
// predecessor. The value leaves the key encrypted under the shared secret.
CtapReply issue_token(Request& r, const Bytes& shared, std::uint8_t permissions, std::optional<std::string> rp_id) {
  r.s().token = {random_bytes(32), permissions, std::move(rp_id), true};
  return CtapReply::ok(Cbor::map({{2, r.protocol.encrypt(shared, r.s().token.value)}}));
}

CtapReply set_pin(Request& r) {
  if (r.get(3) == nullptr || !r.has_bytes(4) || !r.has_bytes(5)) return CtapReply::error(kCtapMissingParameter);
  // Setting works just for a key without a PIN; afterwards the PIN can be replaced through
  // change_pin, which demands the old one.
  if (r.s().pin_hash) return CtapReply::error(kCtapNotAllowed);
  auto shared = shared_secret(r);
  if (!shared) return CtapReply::error(kCtapInvalidParameter);
  // The check covers the encrypted PIN as received, so it comes before decryption.
  if (!r.protocol.verify(*shared, r.get(5)->as_bytes(), r.get(4))) return CtapReply::error(kCtapPinAuthInvalid);
  std::uint8_t status = kCtapOk;
  auto pin = decrypt_new_pin(r, *shared, status);
  if (!pin) return CtapReply::error(status);
  r.s().store_pin(*pin);
  r.s().force_pin_change = false;
  return CtapReply::ok();
}

CtapReply change_pin(Request& r) {
  if (r.get(3) == nullptr || !r.has_bytes(4) || !r.has_bytes(5) || !r.has_bytes(6))
    return CtapReply::error(kCtapMissingParameter);
  if (auto status = pin_usable(r.s()); status != kCtapOk) return CtapReply::error(status);
  auto shared = shared_secret(r);
  if (!shared) return CtapReply::error(kCtapInvalidParameter);
  // The message is parameter 5 followed by parameter 6, in that order. A mismatch returns before
  // check_pin_hash and so costs no retry.
  if (!r.protocol.verify(*shared, concat({r.get(5)->as_bytes(), r.get(6)->as_bytes()}), r.get(4)))
    return CtapReply::error(kCtapPinAuthInvalid);
  // The old PIN is proved before the new one is judged, so a policy error further down leaves the
  // retry counters already reset.
  if (auto status = check_pin_hash(r, *shared); status != kCtapOk) return CtapReply::error(status);
  std::uint8_t status = kCtapOk;
  auto pin = decrypt_new_pin(r, *shared, status);
  if (!pin) return CtapReply::error(status);
  const Bytes old_hash = *r.s().pin_hash;
  Bytes digest = sha256(as_span(*pin));
  // During a forced change the new PIN may not equal the old one, judged by the first 16 bytes of
  // its SHA-256. Otherwise reuse is allowed. The comparison needs the old hash, so it runs before
  // store_pin.
  if (r.s().force_pin_change && Bytes(digest.begin(), digest.begin() + 16) == old_hash)
    return CtapReply::error(kCtapPinPolicyViolation);
  r.s().store_pin(*pin);
  r.s().force_pin_change = false;
  // Drops the token obtained with the old PIN.
  r.s().token = {};
  return CtapReply::ok();
}

// Refuses an empty permission set, and any set with a bit this profile lacks. Bio enrollment
// counts as supported just on profiles with a fingerprint sensor.
std::uint8_t permissions_status(const Profile& p, std::uint8_t permissions) {
  if (permissions == 0) return kCtapInvalidParameter;
  std::uint8_t supported = kPermMakeCredential | kPermGetAssertion | kPermCredentialManagement |
                           kPermAuthenticatorConfig;
  if (p.fingerprint) supported |= kPermBioEnrollment;
  return (permissions & ~supported) != 0 ? kCtapUnauthorizedPermission : kCtapOk;
}

std::optional<std::string> rp_id_param(const Request& r) {
  const Cbor* rp = r.get(0x0A);
  if (rp != nullptr && rp->is_text()) return rp->as_text();
  return std::nullopt;
}

// Serves both PIN token subcommands. Without permissions, parameters 9 and 0x0A must be absent and
// a default set is granted; with them, parameter 9 is required and 0x0A may name a relying party.
CtapReply token_using_pin(Request& r, bool with_permissions) {
  if (r.get(3) == nullptr || !r.has_bytes(6)) return CtapReply::error(kCtapMissingParameter);
  std::uint8_t permissions = r.ctx.profile().ctap21 ? (kPermMakeCredential | kPermGetAssertion) : kAllPermissions;
  if (with_permissions) {
    const Cbor* p = r.get(9);
    if (p == nullptr || !p->is_int()) return CtapReply::error(kCtapMissingParameter);
    permissions = static_cast<std::uint8_t>(p->as_int());
    if (auto status = permissions_status(r.ctx.profile(), permissions); status != kCtapOk)
      return CtapReply::error(status);
  } else if (r.get(9) != nullptr || r.get(0x0A) != nullptr) {
    return CtapReply::error(kCtapInvalidParameter);
  }
  if (auto status = pin_usable(r.s()); status != kCtapOk) return CtapReply::error(status);
  auto shared = shared_secret(r);
  if (!shared) return CtapReply::error(kCtapInvalidParameter);
  if (auto status = check_pin_hash(r, *shared); status != kCtapOk) return CtapReply::error(status);
  // Tested after the PIN check, so a correct PIN restores the retries but yields no token until
  // change_pin has run.
  if (r.s().force_pin_change) return CtapReply::error(kCtapPinPolicyViolation);
  return issue_token(r, *shared, permissions, with_permissions ? rp_id_param(r) : std::nullopt);
}

CtapReply token_using_uv(Request& r) {
  if (!r.ctx.profile().fingerprint) return CtapReply::error(kInvalidSubcommand);
  const Cbor* p = r.get(9);
  if (r.get(3) == nullptr || p == nullptr || !p->is_int()) return CtapReply::error(kCtapMissingParameter);
  const auto permissions = static_cast<std::uint8_t>(p->as_int());
  if (auto status = permissions_status(r.ctx.profile(), permissions); status != kCtapOk) return CtapReply::error(status);
  if (r.s().templates.empty()) return CtapReply::error(kCtapNotAllowed);
  if (r.s().uv_retries <= 0) return CtapReply::error(kCtapUvBlocked);
  // Deriving the secret before the wait lets a bad platform key fail without asking the user for a
  // touch.
  auto shared = shared_secret(r);
  if (!shared) return CtapReply::error(kCtapInvalidParameter);
  UserOutcome outcome = r.ctx.wait_for_user(r.ctx.profile().user_presence_timeout);
  if (outcome == UserOutcome::Denied) {  // a finger the sensor does not know
    // A denied finger is the one outcome that costs a retry; timeouts and cancellation do not.
    // With one retry left, a denial reports kCtapUvBlocked straight away.
    --r.s().uv_retries;
    return CtapReply::error(r.s().uv_retries <= 0 ? kCtapUvBlocked : kCtapUvInvalid);
  }
  if (outcome != UserOutcome::Touched) return CtapReply::error(status_of(outcome));
  r.s().uv_retries = kMaxUvRetries;
  return issue_token(r, *shared, permissions, rp_id_param(r));
}

}  // namespace

CtapReply handle_client_pin(CommandContext& ctx, const Cbor& params) {
  const Cbor* sub = params.find(2);
  if (sub == nullptr || !sub->is_int()) return CtapReply::error(kCtapMissingParameter);
  const auto subcommand = sub->as_int();
  KeyState& s = ctx.state();
  // Both retry queries are answered before the protocol check, so they work without parameter 1.
  if (subcommand == kGetPinRetries) return CtapReply::ok(Cbor::map({{3, s.pin_retries}, {4, false}}));
  if (subcommand == kGetUvRetries) {
    if (!ctx.profile().fingerprint) return CtapReply::error(kInvalidSubcommand);
    return CtapReply::ok(Cbor::map({{5, s.uv_retries}}));
  }
  if (auto status = protocol_status(params.find(1), ctx.profile()); status != kCtapOk) return CtapReply::error(status);
  // select() is dereferenced without a test, which relies on protocol_status having accepted the
  // same parameter just above.
  Request r{ctx, params, *PinProtocol::select(params.find(1), ctx.profile())};
  switch (subcommand) {
    case kGetKeyAgreement: return CtapReply::ok(Cbor::map({{1, s.agreement_key().cose_public(-25)}}));
    case kSetPin: return set_pin(r);
    case kChangePin: return change_pin(r);
    case kGetPinToken: return token_using_pin(r, false);
    case kGetTokenUsingPin:
      if (!ctx.profile().ctap21) return CtapReply::error(kInvalidSubcommand);
      return token_using_pin(r, true);
    case kGetTokenUsingUv:
      if (!ctx.profile().ctap21) return CtapReply::error(kInvalidSubcommand);
      return token_using_uv(r);
    default: return CtapReply::error(kInvalidSubcommand);
  }
}

}  // namespace virtual_key
