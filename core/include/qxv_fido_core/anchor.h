#pragma once
// What the application shares with the core about key anchors: the relying party the anchors live under and
// the one way AAGUID texts are compared.
#include <optional>
#include <string>
#include <string_view>

namespace qxv_fido_core {

// The relying party of every anchor credential; its SHA-256 is the U2F application parameter. Anchors on
// keys are bound to it: it must never change once keys have been registered.
inline constexpr std::string_view ANCHOR_RP_ID = "keys.keystead.corvyn.app";
static_assert(ANCHOR_RP_ID.size() == 24);

// The key ledger stores the anchors' relying party in every record: it is the anchors' own, not a copy.
inline constexpr std::string_view LEDGER_RP_ID = ANCHOR_RP_ID;

// The AAGUID text without hyphens and with ASCII letters in lower case; none when that leaves nothing or
// only "0" characters. Neither the length nor the digits are checked.
std::optional<std::string> normalize_aaguid(std::string_view text);

}  // namespace qxv_fido_core
