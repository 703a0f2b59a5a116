/*
 * Maps a CTAP command byte to its handler, depending on what the profile supports. Each table row
 * pairs a code with a handler and a predicate over the profile, and the lookup runs the predicate
 * only for the row whose code matches. The preview codes 0x40 and 0x41 share their handlers with
 * 0x09 and 0x0A but have predicates of their own, so a profile can offer either form, both or
 * neither.
 */
#include <array>

#include "virtual_key/commands.h"

namespace virtual_key {
namespace {

bool always(const Profile&) { return true; }
bool ctap21(const Profile& p) { return p.ctap21; }
bool ctap21_fingerprint(const Profile& p) { return p.ctap21 && p.fingerprint; }
bool config(const Profile& p) { return p.ctap21 && p.authenticator_config; }
bool preview(const Profile& p) { return p.preview_commands; }
bool preview_fingerprint(const Profile& p) { return p.preview_commands && p.fingerprint; }
bool has_pin_protocols(const Profile& p) { return !p.pin_protocols.empty(); }

// Every CTAP command the virtual key knows, with the profiles that answer it.
constexpr std::array kCommands{
    CtapCommandEntry{0x01, "authenticatorMakeCredential", handle_make_credential, always, std::nullopt},
    CtapCommandEntry{0x02, "authenticatorGetAssertion", handle_get_assertion, always, std::nullopt},
    CtapCommandEntry{0x04, "authenticatorGetInfo", handle_get_info, always, std::nullopt},
    CtapCommandEntry{0x06, "authenticatorClientPIN", handle_client_pin, has_pin_protocols, 2},
    CtapCommandEntry{0x07, "authenticatorReset", handle_reset, always, std::nullopt},
    CtapCommandEntry{0x08, "authenticatorGetNextAssertion", handle_get_next_assertion, always, std::nullopt},
    CtapCommandEntry{0x09, "authenticatorBioEnrollment", handle_bio_enrollment, ctap21_fingerprint, 2},
    CtapCommandEntry{0x0A, "authenticatorCredentialManagement", handle_credential_management, ctap21, 1},
    CtapCommandEntry{0x0B, "authenticatorSelection", handle_selection, ctap21, std::nullopt},
    CtapCommandEntry{0x0D, "authenticatorConfig", handle_config, config, 1},
    CtapCommandEntry{0x40, "authenticatorBioEnrollment (preview)", handle_bio_enrollment, preview_fingerprint, 2},
    CtapCommandEntry{0x41, "authenticatorCredentialManagement (preview)", handle_credential_management, preview, 1},
};

}  // namespace

// A command the profile does not offer looks the same as an unknown one: code 0x09 with ctap21 set
// but fingerprint unset gives null. The result points into the static table, so it stays valid and
// must not be freed.
const CtapCommandEntry* find_ctap_command(std::uint8_t code, const Profile& profile) {
  for (const auto& entry : kCommands)
    if (entry.code == code) return entry.available(profile) ? &entry : nullptr;
  return nullptr;
}

}  // namespace virtual_key
