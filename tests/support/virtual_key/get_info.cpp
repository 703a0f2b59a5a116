// authenticatorGetInfo (0x04): the profile's capabilities and the state-dependent options.
#include "virtual_key/commands.h"

namespace virtual_key {

// An option left out means the profile lacks the feature, while an option present as false means
// the key supports it but it is not set up or switched on. The reply is rebuilt from profile and
// state on each call, so a PIN or fingerprint added since shows up in the next one.
CtapReply handle_get_info(CommandContext& ctx, const Cbor&) {
  const Profile& p = ctx.profile();
  const KeyState& s = ctx.state();
  std::vector<Cbor> versions(p.versions.begin(), p.versions.end());
  std::vector<Cbor> extensions(p.extensions.begin(), p.extensions.end());
  Cbor options = Cbor::map({{"rk", p.resident_keys}, {"up", true}, {"plat", false}});
  // Absent without PIN protocols, false until store_pin has run, true afterwards.
  if (!p.pin_protocols.empty()) options.set("clientPin", s.pin_hash.has_value());
  if (p.fingerprint) options.set("uv", !s.templates.empty());
  if (p.ctap21) {
    options.set("credMgmt", true);
    if (p.authenticator_config) {
      options.set("authnrCfg", true);
      options.set("alwaysUv", s.always_uv);
      options.set("setMinPINLength", true);
    }
    options.set("pinUvAuthToken", true);
    // Turning on always_uv forces this to false even when the profile allows creation without user
    // verification.
    options.set("makeCredUvNotRqd", p.make_cred_uv_not_required && !s.always_uv);
    if (p.fingerprint) options.set("bioEnroll", !s.templates.empty());
  }
  if (p.preview_commands) {
    options.set("credentialMgmtPreview", true);
    if (p.fingerprint) options.set("userVerificationMgmtPreview", !s.templates.empty());
  }
  std::vector<Cbor> protocols(p.pin_protocols.begin(), p.pin_protocols.end());
  std::vector<Cbor> algorithms;
  for (int alg : p.algorithms) algorithms.push_back(Cbor::map({{"alg", alg}, {"type", "public-key"}}));
  Cbor info = Cbor::map({{1, Cbor::array(versions)},
                         {2, Cbor::array(extensions)},
                         {3, Cbor::bytes(p.aaguid)},
                         {4, options},
                         {5, static_cast<std::int64_t>(p.max_message_size)},
                         {6, Cbor::array(protocols)},
                         {7, static_cast<std::int64_t>(p.max_credential_count_in_list)},
                         {8, 128},
                         {9, Cbor::array({"usb"})},
                         {10, Cbor::array(algorithms)}});
  // These members are left out entirely for a profile without ctap21.
  if (p.ctap21) {
    info.set(0x0C, s.force_pin_change);
    info.set(0x0D, s.min_pin_length);
    info.set(0x0E, static_cast<std::int64_t>(p.firmware_version));
    info.set(0x10, 4);
    // Free resident slots: a maximum of 25 with 3 discoverable credentials gives 22. Both sides
    // are made signed first, since resident_count() is unsigned and a count above the maximum
    // would wrap.
    info.set(0x14, static_cast<std::int64_t>(p.max_resident_credentials) -
                       static_cast<std::int64_t>(s.resident_count()));
    if (p.fingerprint) {
      info.set(0x11, 3);     // preferredPlatformUvAttempts
      info.set(0x12, 0x02);  // uvModality: fingerprint
    }
  }
  return CtapReply::ok(std::move(info));
}

}  // namespace virtual_key
