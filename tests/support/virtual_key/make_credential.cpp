// authenticatorMakeCredential (0x01): ES256 / EdDSA credentials, resident or not, excludeList, up/uv,
// hmac-secret and credProtect, packed self attestation or none.
#include <algorithm>

#include "virtual_key/auth_data.h"
#include "virtual_key/commands.h"
#include "virtual_key/user_verification.h"

namespace virtual_key {
namespace {

// The platform's order decides: the first entry that the profile also supports wins, whatever the
// order in the profile. Entries that are malformed or not of type public-key are skipped rather
// than refused, and nullopt means that none was usable.
std::optional<int> choose_algorithm(const Cbor& params, const Profile& profile) {
  for (const Cbor& entry : params.items()) {
    const Cbor* alg = entry.find("alg");
    const Cbor* type = entry.find("type");
    if (alg == nullptr || !alg->is_int() || type == nullptr || !type->is_text() || type->as_text() != "public-key")
      continue;
    const auto a = alg->as_int();
    if (std::find(profile.algorithms.begin(), profile.algorithms.end(), a) != profile.algorithms.end())
      return static_cast<int>(a);
  }
  return std::nullopt;
}

// A missing or non-text member yields an empty string, so the optional names never make a request
// fail.
std::string text_member(const Cbor& map, const char* name) {
  const Cbor* v = map.find(name);
  return v != nullptr && v->is_text() ? v->as_text() : std::string();
}

// A match needs both a stored id and the same RP hash, so an id belonging to another RP is not
// reported. Comparing hashes instead of rp_id also covers credentials whose hash is a U2F
// application parameter. Malformed descriptors are skipped.
bool excluded(KeyState& s, const Cbor* exclude_list, const std::string& rp_id) {
  if (exclude_list == nullptr || !exclude_list->is_array()) return false;
  const Bytes rp_hash = sha256(as_span(rp_id));
  for (const Cbor& descriptor : exclude_list->items()) {
    const Cbor* id = descriptor.find("id");
    if (id == nullptr || !id->is_bytes()) continue;
    const Credential* c = s.find_credential(id->as_bytes());
    if (c != nullptr && c->rp_id_hash == rp_hash) return true;
  }
  return false;
}

}  // namespace

// Checks run from request shape through user verification and the exclude list to extensions and
// storage space. The credential is built and stored only after the last refusal, so a refused
// request leaves the credential list as it was.
CtapReply handle_make_credential(CommandContext& ctx, const Cbor& params) {
  KeyState& s = ctx.state();
  const Profile& p = ctx.profile();
  const Cbor* cdh = params.find(1);
  const Cbor* rp = params.find(2);
  const Cbor* user = params.find(3);
  const Cbor* cred_params = params.find(4);
  // An absent member and one of the wrong type get different statuses, so presence is tested
  // first.
  if (cdh == nullptr || rp == nullptr || user == nullptr || cred_params == nullptr)
    return CtapReply::error(kCtapMissingParameter);
  if (!cdh->is_bytes() || !rp->is_map() || !user->is_map() || !cred_params->is_array())
    return CtapReply::error(kCtapInvalidCbor);
  const Cbor* rp_id = rp->find("id");
  const Cbor* user_id = user->find("id");
  if (rp_id == nullptr || !rp_id->is_text() || user_id == nullptr || !user_id->is_bytes())
    return CtapReply::error(kCtapMissingParameter);

  // A list of exactly the maximum length is still accepted.
  if (const Cbor* exclude = params.find(5);
      exclude != nullptr && exclude->is_array() && exclude->items().size() > p.max_credential_count_in_list)
    return CtapReply::error(kCtapLimitExceeded);

  const Cbor* options = params.find(7);
  UvRequest uv_request{params.find(8), params.find(9), options, cdh->as_bytes(), kPermMakeCredential, rp_id->as_text()};
  // The probe comes before anything else is looked at.
  if (uv_request.pin_uv_auth_param != nullptr && uv_request.pin_uv_auth_param->is_bytes() &&
      uv_request.pin_uv_auth_param->as_bytes().empty())
    return CtapReply::error(establish_uv(ctx, uv_request).status);

  auto alg = choose_algorithm(*cred_params, p);
  if (!alg) return CtapReply::error(kCtapUnsupportedAlgorithm);
  // Creation needs a touch, so up may be omitted or true, but an explicit false is refused.
  if (!option(options, "up", true)) return CtapReply::error(kCtapInvalidOption);
  const bool rk = option(options, "rk", false);
  if (rk && !p.resident_keys) return CtapReply::error(kCtapUnsupportedOption);
  if (uv_request.pin_uv_auth_param != nullptr) uv_request.options = nullptr;  // a token overrides the uv option

  UvOutcome uv = establish_uv(ctx, uv_request);
  if (uv.status != kCtapOk) return CtapReply::error(uv.status);
  // On a protected key, a request without user verification passes only for a non-resident
  // credential on a profile with make_cred_uv_not_required. With rk set it is refused on any
  // profile.
  if (!uv.uv && uv_protected(s) && (rk || !p.make_cred_uv_not_required)) return CtapReply::error(kCtapPuatRequired);

  // The user must touch the key before the platform learns that a credential is excluded. A touch
  // already given during verification counts, so the user is not asked twice.
  if (excluded(s, params.find(5), rp_id->as_text())) {
    UserOutcome outcome = uv.touched ? UserOutcome::Touched : ctx.wait_for_user(p.user_presence_timeout);
    return CtapReply::error(outcome == UserOutcome::Touched ? std::uint8_t{kCtapCredentialExcluded} : status_of(outcome));
  }

  const Cbor* extensions = params.find(6);
  // The extension takes effect only if the profile lists it and the value is the boolean true;
  // otherwise it is ignored without an error.
  const bool knows_hmac_secret =
      std::find(p.extensions.begin(), p.extensions.end(), "hmac-secret") != p.extensions.end();
  const bool hmac_secret = knows_hmac_secret && extensions != nullptr && extensions->find("hmac-secret") != nullptr &&
                           extensions->find("hmac-secret")->is_bool() && extensions->find("hmac-secret")->as_bool();
  int cred_protect = 1;
  if (extensions != nullptr) {
    // The range 1 to 3 is checked before narrowing to int. A value that is not an integer is
    // ignored and leaves level 1.
    if (const Cbor* cp = extensions->find("credProtect"); cp != nullptr && cp->is_int()) {
      if (cp->as_int() < 1 || cp->as_int() > 3) return CtapReply::error(kCtapInvalidOption);
      cred_protect = static_cast<int>(cp->as_int());
    }
  }

  const std::string user_id_text(user_id->as_bytes().begin(), user_id->as_bytes().end());
  // Identifies the resident credential that a new one for the same RP and user id replaces;
  // non-resident ones never match.
  auto same_user = [&](const Credential& c) {
    return c.discoverable && c.rp_id == rp_id->as_text() && c.user_id == user_id->as_bytes();
  };
  // A full store still accepts a replacement, because the old credential's slot is freed below.
  if (rk && s.resident_count() >= static_cast<std::size_t>(p.max_resident_credentials) &&
      std::none_of(s.credentials.begin(), s.credentials.end(), same_user))
    return CtapReply::error(kCtapKeyStoreFull);

  if (!uv.touched) {
    UserOutcome outcome = ctx.wait_for_user(p.user_presence_timeout);
    if (outcome != UserOutcome::Touched) return CtapReply::error(status_of(outcome));
  }

  Credential c;
  c.id = random_bytes(rk ? 32 : 64);
  c.rp_id = rp_id->as_text();
  c.rp_name = text_member(*rp, "name");
  c.rp_id_hash = sha256(as_span(c.rp_id));
  c.user_id = user_id->as_bytes();
  c.user_name = text_member(*user, "name");
  c.user_display_name = text_member(*user, "displayName");
  c.key = KeyPair::generate(*alg);
  c.discoverable = rk;
  c.hmac_secret = hmac_secret;
  // Both secrets are made even when hmac-secret was not requested; hmac_secret_output later picks
  // one by whether the user was verified.
  c.cred_random_with_uv = random_bytes(32);
  c.cred_random_without_uv = random_bytes(32);
  c.cred_protect = cred_protect;
  c.created = ++s.created_counter;
  // Erase before adding: the new credential satisfies same_user too and would be removed with the
  // old one.
  if (rk) std::erase_if(s.credentials, same_user);
  s.credentials.push_back(c);

  std::optional<Cbor> ext_out;
  // With level 1 and no hmac-secret, ext_out stays empty and no extension output is passed on.
  if (hmac_secret || cred_protect != 1) {
    ext_out = Cbor::map();
    if (cred_protect != 1) ext_out->set("credProtect", cred_protect);
    if (hmac_secret) ext_out->set("hmac-secret", true);
  }
  // The UP flag can be set unconditionally, since every path to here has had a touch, either
  // during verification or from the wait above.
  const std::uint8_t flags = kFlagUp | (uv.uv ? kFlagUv : 0);
  Bytes data = auth_data(c.rp_id_hash, flags, ++s.sign_count, attested_credential_data(p.aaguid, c), ext_out);
  Cbor reply = Cbor::map({{2, data}});
  if (p.attestation == AttestationFormat::None) {
    reply.set(1, "none");
    reply.set(3, Cbor::map());
  } else if (p.attestation == AttestationFormat::PackedBasic && s.attestation_key) {
    std::vector<Cbor> certificates(s.attestation_chain.begin(), s.attestation_chain.end());
    reply.set(1, "packed");
    // The signature covers the authenticator data followed by the client data hash. Here alg names
    // the attestation key's algorithm, which can differ from the one chosen for the credential.
    reply.set(3, Cbor::map({{"alg", kAlgEs256},
                            {"sig", s.attestation_key->sign(concat({data, cdh->as_bytes()}))},
                            {"x5c", Cbor::array(std::move(certificates))}}));
  } else {
    // Self attestation: the new credential's own key signs, so alg is the chosen algorithm and
    // there is no x5c. PackedBasic also ends up here when no attestation key exists.
    reply.set(1, "packed");
    reply.set(3, Cbor::map({{"alg", *alg}, {"sig", c.key.sign(concat({data, cdh->as_bytes()}))}}));
  }
  return CtapReply::ok(std::move(reply));
}

}  // namespace virtual_key
