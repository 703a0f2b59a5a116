// authenticatorCredentialManagement (0x0A, and 0x41 as the preview command): metadata, relying parties,
// resident credentials, delete, update user information.
#include <algorithm>

#include "virtual_key/commands.h"
#include "virtual_key/management_auth.h"

namespace virtual_key {
namespace {

enum SubCommand {
  kGetCredsMetadata = 1,
  kEnumerateRpsBegin = 2,
  kEnumerateRpsNext = 3,
  kEnumerateCredentialsBegin = 4,
  kEnumerateCredentialsNext = 5,
  kDeleteCredential = 6,
  kUpdateUserInformation = 7,
};

constexpr std::uint8_t kInvalidSubcommand = 0x3E;

// The pointers lead into s.credentials, so use them before credentials are added or removed. They
// keep storage order, which also sets the order of both enumerations.
std::vector<const Credential*> residents(const KeyState& s) {
  std::vector<const Credential*> out;
  for (const auto& c : s.credentials)
    if (c.discoverable) out.push_back(&c);
  return out;
}

// When several credentials of one relying party carry a name, the last non-empty one wins, because
// set() replaces the entry. The total is added just to the first reply of an enumeration.
Cbor rp_entry(const KeyState& s, const std::string& rp_id, bool first, std::size_t total) {
  Cbor rp = Cbor::map({{"id", rp_id}});
  for (const auto& c : s.credentials)
    if (c.discoverable && c.rp_id == rp_id && !c.rp_name.empty()) rp.set("name", c.rp_name);
  Cbor reply = Cbor::map({{3, rp}, {4, sha256(as_span(rp_id))}});
  if (first) reply.set(5, static_cast<std::int64_t>(total));
  return reply;
}

// Empty names are left out of the map instead of being sent as empty strings.
Cbor user_entity(const Credential& c) {
  Cbor user = Cbor::map({{"id", c.user_id}});
  if (!c.user_name.empty()) user.set("name", c.user_name);
  if (!c.user_display_name.empty()) user.set("displayName", c.user_display_name);
  return user;
}

Cbor credential_entry(const Credential& c, bool first, std::size_t total) {
  Cbor reply = Cbor::map({{6, user_entity(c)},
                          {7, Cbor::map({{"id", c.id}, {"type", "public-key"}})},
                          {8, c.key.cose_public(c.key.alg())},
                          {0x0A, c.cred_protect}});
  if (first) reply.set(9, static_cast<std::int64_t>(total));
  return reply;
}

// Gives nullptr alike for a missing or malformed descriptor, an unknown ID and a credential that
// is not discoverable, so callers report these cases the same way unless they test the parameters
// themselves.
Credential* resident_by_descriptor(KeyState& s, const Cbor* descriptor) {
  if (descriptor == nullptr) return nullptr;
  const Cbor* id = descriptor->find("id");
  if (id == nullptr || !id->is_bytes()) return nullptr;
  Credential* c = s.find_credential(id->as_bytes());
  return c != nullptr && c->discoverable ? c : nullptr;
}

}  // namespace

CtapReply handle_credential_management(CommandContext& ctx, const Cbor& params) {
  KeyState& s = ctx.state();
  const Cbor* sub = params.find(1);
  if (sub == nullptr || !sub->is_int()) return CtapReply::error(kCtapMissingParameter);
  const auto subcommand = sub->as_int();
  const Cbor* sub_params = params.find(2);

  // The two Next subcommands skip authorization because they can only continue a queue that an
  // authorized Begin left in the key state.
  if (subcommand != kEnumerateRpsNext && subcommand != kEnumerateCredentialsNext) {
    // Unlike the config command, the authenticated message here has no prefix: it starts with the
    // subcommand byte, followed by the re-encoded parameters.
    Bytes message{static_cast<std::uint8_t>(subcommand)};
    if (sub_params != nullptr) {
      Bytes encoded = sub_params->encode();
      message.insert(message.end(), encoded.begin(), encoded.end());
    }
    if (auto status = check_management_auth(ctx, params.find(3), params.find(4), message, kPermCredentialManagement);
        status != kCtapOk)
      return CtapReply::error(status);
  }

  switch (subcommand) {
    case kGetCredsMetadata: {
      const auto count = static_cast<std::int64_t>(s.resident_count());
      // The second number is the room left: with a capacity of 25 and 3 stored credentials the
      // reply holds 3 and 22.
      return CtapReply::ok(Cbor::map({{1, count}, {2, ctx.profile().max_resident_credentials - count}}));
    }
    case kEnumerateRpsBegin: {
      std::vector<std::string> rps;
      for (const Credential* c : residents(s))
        if (std::find(rps.begin(), rps.end(), c->rp_id) == rps.end()) rps.push_back(c->rp_id);
      if (rps.empty()) return CtapReply::error(kCtapNoCredentials);
      // The first relying party is returned now and the rest wait for Next, replacing any earlier
      // queue. With three parties the total says 3 and two are queued.
      s.next_rps.assign(rps.begin() + 1, rps.end());
      return CtapReply::ok(rp_entry(s, rps[0], true, rps.size()));
    }
    case kEnumerateRpsNext: {
      // An empty queue means that no enumeration was begun or that it has been read to its end;
      // both give the same error.
      if (s.next_rps.empty()) return CtapReply::error(kCtapNotAllowed);
      std::string rp = s.next_rps.front();
      s.next_rps.pop_front();
      return CtapReply::ok(rp_entry(s, rp, false, 0));
    }
    case kEnumerateCredentialsBegin: {
      const Cbor* hash = sub_params != nullptr ? sub_params->find(1) : nullptr;
      if (hash == nullptr || !hash->is_bytes()) return CtapReply::error(kCtapMissingParameter);
      std::vector<const Credential*> found;
      for (const Credential* c : residents(s))
        if (c->rp_id_hash == hash->as_bytes()) found.push_back(c);
      if (found.empty()) return CtapReply::error(kCtapNoCredentials);
      s.next_credentials.clear();
      // IDs are queued instead of pointers, since credentials may be deleted between this call and
      // the following ones.
      for (std::size_t i = 1; i < found.size(); ++i) s.next_credentials.push_back(found[i]->id);
      return CtapReply::ok(credential_entry(*found[0], true, found.size()));
    }
    case kEnumerateCredentialsNext: {
      // Skips IDs whose credential has gone since Begin, so fewer entries may follow than the
      // announced total.
      while (!s.next_credentials.empty()) {
        Bytes id = s.next_credentials.front();
        s.next_credentials.pop_front();
        if (const Credential* c = s.find_credential(id)) return CtapReply::ok(credential_entry(*c, false, 0));
      }
      return CtapReply::error(kCtapNotAllowed);
    }
    case kDeleteCredential: {
      // The lookup accepts a null descriptor, so it can run ahead of the parameter test, which
      // then picks the right error.
      Credential* c = resident_by_descriptor(s, sub_params != nullptr ? sub_params->find(2) : nullptr);
      if (sub_params == nullptr || sub_params->find(2) == nullptr) return CtapReply::error(kCtapMissingParameter);
      if (c == nullptr) return CtapReply::error(kCtapNoCredentials);
      // Copied because c points into the container being erased from, and the predicate still
      // needs the ID while elements move.
      const Bytes id = c->id;
      std::erase_if(s.credentials, [&](const Credential& x) { return x.id == id; });
      // Stops a pending series of assertions from carrying on after the deletion. The credential
      // queue can stay, as its Next step skips missing IDs.
      s.next_assertions.clear();
      return CtapReply::ok();
    }
    case kUpdateUserInformation: {
      if (sub_params == nullptr || sub_params->find(2) == nullptr || sub_params->find(3) == nullptr)
        return CtapReply::error(kCtapMissingParameter);
      Credential* c = resident_by_descriptor(s, sub_params->find(2));
      if (c == nullptr) return CtapReply::error(kCtapNoCredentials);
      const Cbor& user = *sub_params->find(3);
      const Cbor* id = user.find("id");
      // The user ID must match the stored one; it identifies the account and cannot be changed
      // here.
      if (id == nullptr || !id->is_bytes() || id->as_bytes() != c->user_id) return CtapReply::error(kCtapInvalidParameter);
      const Cbor* name = user.find("name");
      const Cbor* display = user.find("displayName");
      // The update replaces both names instead of merging: a name that is absent or not text
      // clears the stored one.
      c->user_name = name != nullptr && name->is_text() ? name->as_text() : std::string();
      c->user_display_name = display != nullptr && display->is_text() ? display->as_text() : std::string();
      return CtapReply::ok();
    }
    default: return CtapReply::error(kInvalidSubcommand);
  }
}

}  // namespace virtual_key
