/*
 * Builds the named test profiles from the Profile defaults and, for the models other than u2f, a
 * shared CTAP 2.1 base, then overrides what makes a model differ. profile_by_name compares the
 * name against one block per model and returns a fresh value, so a caller may change its copy
 * without affecting later lookups; an unknown name gives an error. profile_names lists the names
 * by hand, so a new block needs an entry there too.
 */
#include "virtual_key/profile.h"

namespace virtual_key {
namespace {

Profile ctap21_base(std::string name, std::string product, std::uint8_t aaguid_tag) {
  Profile p;
  p.name = std::move(name);
  p.product_name = std::move(product);
  // Reads p.name because name has been moved from by now; "bio" gives VK-bio.
  p.serial_number = "VK-" + p.name;
  p.ctaphid_capabilities = 0x01 | 0x04;  // WINK | CBOR, NMSG clear: U2F works too
  p.versions = {"U2F_V2", "FIDO_2_0", "FIDO_2_1"};
  p.extensions = {"credProtect", "hmac-secret"};
  p.aaguid = {0xc0, 0x7f, 0x17, 0x10, 0x5a, 0x6e, 0x4b, 0x11, 0x9e, 0x1a, 0x3c, 0x22, 0x41, 0x0d, 0x00, aaguid_tag};
  return p;
}

}  // namespace

std::vector<std::string> profile_names() { return {"fido2", "fido2-pin", "bio", "u2f", "preview", "fido2-attested", "fido2-nohmac", "bio-new"}; }

corvyn::Result<Profile> profile_by_name(const std::string& name) {
  if (name == "fido2") {
    Profile p = ctap21_base(name, "Corvyn Virtual FIDO2", 1);
    p.product_id = 0xF101;
    return p;
  }
  if (name == "fido2-pin") {
    Profile p = ctap21_base(name, "Corvyn Virtual FIDO2 PIN", 2);
    p.product_id = 0xF102;
    p.initial_pin = kVirtualKeyPin;
    return p;
  }
  if (name == "bio") {
    Profile p = ctap21_base(name, "Corvyn Virtual Bio", 3);
    p.product_id = 0xF103;
    p.initial_pin = kVirtualKeyPin;
    p.fingerprint = true;
    return p;
  }
  // Shares product id and aaguid with bio, so a client sees the same model; the serial differs and
  // no PIN is set.
  if (name == "bio-new") {
    Profile p = ctap21_base(name, "Corvyn Virtual Bio", 3);
    p.product_id = 0xF103;
    p.serial_number = "VK-bio-new";
    p.fingerprint = true;
    return p;
  }
  if (name == "u2f") {
    // Starts from the bare defaults, not ctap21_base, so the aaguid stays zero and no extensions
    // are listed.
    Profile p;
    p.name = name;
    p.product_name = "Corvyn Virtual U2F";
    p.product_id = 0xF104;
    p.serial_number = "VK-u2f";
    p.ctaphid_capabilities = 0x01;  // WINK only: no CBOR, NMSG clear
    p.ctap2 = false;
    p.ctap21 = false;
    p.preview_commands = false;
    p.versions = {"U2F_V2"};
    p.pin_protocols = {};
    p.algorithms = {-7};
    return p;
  }
  if (name == "preview") {
    Profile p = ctap21_base(name, "Corvyn Virtual Preview", 5);
    p.product_id = 0xF105;
    p.versions = {"U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE"};
    p.ctap21 = false;
    p.pin_protocols = {1};
    p.initial_pin = kVirtualKeyPin;
    p.fingerprint = true;
    p.make_cred_uv_not_required = false;
    return p;
  }
  if (name == "fido2-attested") {
    Profile p = ctap21_base(name, "Corvyn Virtual FIDO2 Attested", 6);
    p.product_id = 0xF106;
    p.attestation = AttestationFormat::PackedBasic;
    return p;
  }
  if (name == "fido2-nohmac") {
    Profile p = ctap21_base(name, "Corvyn Virtual FIDO2 No HMAC", 7);
    p.product_id = 0xF107;
    // Replaces the base list, which drops hmac-secret and leaves the rest of the 2.1 model.
    p.extensions = {"credProtect"};
    return p;
  }
  return corvyn::make_error("unknown virtual key profile: " + name);
}

}  // namespace virtual_key
