// authenticatorGetAssertion (0x02) and authenticatorGetNextAssertion (0x08).
#include <algorithm>
#include <utility>

#include "virtual_key/auth_data.h"
#include "virtual_key/commands.h"
#include "virtual_key/hmac_secret.h"
#include "virtual_key/user_verification.h"

namespace virtual_key {
namespace {

// Signs one assertion with `c`, as getAssertion and getNextAssertion answer it.
Cbor assertion(KeyState& s, const Credential& c, const Bytes& rp_id_hash, std::size_t number_of_credentials) {
  std::optional<Cbor> extensions;
  // Protocol 0 stands for a request without hmac-secret. Credentials created without the extension
  // get no output even when it was requested.
  if (s.next_assertion_hmac_protocol != 0 && c.hmac_secret) {
    HmacSecretInput input{PinProtocol::of(s.next_assertion_hmac_protocol), s.next_assertion_hmac_shared,
                          s.next_assertion_hmac_salts};
    extensions = Cbor::map({{"hmac-secret", hmac_secret_output(input, c, s.next_assertion_uv)}});
  }
  // The exchange runs only when user presence was requested, so an assertion with up false does
  // not use up the one-shot flag.
  const bool up = s.next_assertion_up && !std::exchange(s.clear_up_of_next_assertion, false);
  const std::uint8_t flags = (up ? kFlagUp : 0) | (s.next_assertion_uv ? kFlagUv : 0);
  // The counter is raised before the data is built, so the signed value is the new one. Follow-up
  // assertions raise it as well.
  Bytes data = auth_data(rp_id_hash, flags, ++s.sign_count, std::nullopt, extensions);
  Bytes signed_data = concat({data, s.next_assertion_client_data_hash});
  // A broken signature is a well-formed one over other bytes.
  if (std::exchange(s.break_next_assertion_signature, false)) signed_data[0] ^= 0x01;
  Cbor reply = Cbor::map({{1, Cbor::map({{"id", c.id}, {"type", "public-key"}})},
                          {2, data},
                          {3, c.key.sign(signed_data)}});
  // The account is returned only for discoverable credentials, and its names only after user
  // verification; without it the platform sees just the user id.
  if (c.discoverable) {
    Cbor user = Cbor::map({{"id", c.user_id}});
    if (s.next_assertion_uv) {
      if (!c.user_name.empty()) user.set("name", c.user_name);
      if (!c.user_display_name.empty()) user.set("displayName", c.user_display_name);
    }
    reply.set(4, std::move(user));
  }
  // The total is sent only when there is more to fetch. handle_get_next_assertion passes 1 to
  // leave it out.
  if (number_of_credentials > 1) reply.set(5, static_cast<std::int64_t>(number_of_credentials));
  return reply;
}

}  // namespace

CtapReply handle_get_assertion(CommandContext& ctx, const Cbor& params) {
  KeyState& s = ctx.state();
  const Profile& p = ctx.profile();
  // Clearing first means that even a request that fails below ends an earlier getNextAssertion
  // sequence.
  s.next_assertions.clear();
  const Cbor* rp_id = params.find(1);
  const Cbor* cdh = params.find(2);
  if (rp_id == nullptr || cdh == nullptr) return CtapReply::error(kCtapMissingParameter);
  if (!rp_id->is_text() || !cdh->is_bytes()) return CtapReply::error(kCtapInvalidCbor);
  if (const Cbor* allow = params.find(3);
      allow != nullptr && allow->is_array() && allow->items().size() > p.max_credential_count_in_list)
    return CtapReply::error(kCtapLimitExceeded);
  const Cbor* options = params.find(5);
  UvRequest uv_request{params.find(6), params.find(7), options, cdh->as_bytes(), kPermGetAssertion, rp_id->as_text()};
  // An empty pinUvAuthParam ends the command here with the status from establish_uv, before any
  // credential is looked up.
  if (uv_request.pin_uv_auth_param != nullptr && uv_request.pin_uv_auth_param->is_bytes() &&
      uv_request.pin_uv_auth_param->as_bytes().empty())
    return CtapReply::error(establish_uv(ctx, uv_request).status);
  if (options != nullptr && options->find("rk") != nullptr) return CtapReply::error(kCtapUnsupportedOption);
  const bool up = option(options, "up", true);
  // A pinUvAuthParam takes precedence over the options, so establish_uv no longer sees them. The
  // "rk" and "up" entries are read above, before the pointer is dropped.
  if (uv_request.pin_uv_auth_param != nullptr) uv_request.options = nullptr;
  UvOutcome uv = establish_uv(ctx, uv_request);
  if (uv.status != kCtapOk) return CtapReply::error(uv.status);

  const Bytes rp_hash = sha256(as_span(rp_id->as_text()));
  std::vector<std::size_t> found;
  const Cbor* allow = params.find(3);
  // An empty allow list is treated like an absent one and leads to the search for discoverable
  // credentials.
  const bool has_allow_list = allow != nullptr && allow->is_array() && !allow->items().empty();
  if (has_allow_list) {
    for (const Cbor& descriptor : allow->items()) {
      const Cbor* id = descriptor.find("id");
      if (id == nullptr || !id->is_bytes()) continue;
      for (std::size_t i = 0; i < s.credentials.size(); ++i) {
        const Credential& c = s.credentials[i];
        // With an allow list only protection level 3 demands user verification; the search without
        // a list demands it for anything but level 1. A level 2 credential used without
        // verification is thus found by its id but not by the relying party alone.
        if (c.id == id->as_bytes() && c.rp_id_hash == rp_hash && (c.cred_protect < 3 || uv.uv)) found.push_back(i);
      }
      // The first descriptor that matches decides, so a request with an allow list yields one
      // assertion.
      if (!found.empty()) break;
    }
  } else {
    for (std::size_t i = 0; i < s.credentials.size(); ++i) {
      const Credential& c = s.credentials[i];
      if (c.discoverable && c.rp_id == rp_id->as_text() && (c.cred_protect == 1 || uv.uv)) found.push_back(i);
    }
    // Newest first: credentials created at 5, 9 and 7 are answered in the order 9, 7, 5.
    std::sort(found.begin(), found.end(),
              [&](std::size_t a, std::size_t b) { return s.credentials[a].created > s.credentials[b].created; });
  }

  std::optional<HmacSecretInput> hmac;
  if (const Cbor* ext = params.find(4); ext != nullptr && ext->find("hmac-secret") != nullptr) {
    std::uint8_t status = kCtapOk;
    // Reading the extension before waiting for the user lets bad input fail without asking for a
    // touch.
    hmac = read_hmac_secret(ctx, *ext->find("hmac-secret"), status);
    if (!hmac) return CtapReply::error(status);
  }

  bool touched = uv.touched;
  // A touch already given during user verification counts, so the user is not asked twice.
  if (up && !touched) {
    UserOutcome outcome = ctx.wait_for_user(p.user_presence_timeout);
    if (outcome != UserOutcome::Touched) return CtapReply::error(status_of(outcome));
    touched = true;
  }
  // This comes after the touch, so with up set a missing credential is reported only once the user
  // has responded. It also guards the accesses to the first element of found below.
  if (found.empty()) return CtapReply::error(kCtapNoCredentials);

  // assertion reads these fields from the state, so they must be set before the call below, and
  // they stay for the getNextAssertion calls that follow.
  s.next_assertion_client_data_hash = cdh->as_bytes();
  s.next_assertion_uv = uv.uv;
  s.next_assertion_up = up;
  s.next_assertion_hmac_protocol = hmac ? hmac->protocol.version() : 0;
  s.next_assertion_hmac_shared = hmac ? hmac->shared : Bytes{};
  s.next_assertion_hmac_salts = hmac ? hmac->salts : Bytes{};
  // The first match is answered now and the rest are queued. With three matches the reply reports
  // 3 and two indexes remain.
  if (!has_allow_list) s.next_assertions.assign(found.begin() + 1, found.end());
  return CtapReply::ok(assertion(s, s.credentials[found[0]], rp_hash, has_allow_list ? 1 : found.size()));
}

CtapReply handle_get_next_assertion(CommandContext& ctx, const Cbor&) {
  KeyState& s = ctx.state();
  if (s.next_assertions.empty()) return CtapReply::error(kCtapNotAllowed);
  const std::size_t index = s.next_assertions.front();
  s.next_assertions.pop_front();
  // The queue holds indexes, not credentials, so an index past the end of a list that has since
  // shrunk is refused.
  if (index >= s.credentials.size()) return CtapReply::error(kCtapNotAllowed);
  const Credential& c = s.credentials[index];
  return CtapReply::ok(assertion(s, c, c.rp_id_hash, 1));
}

}  // namespace virtual_key
