#pragma once
// The command families of the virtual key. Each CTAP command byte maps to one handler in the dispatch table
// (ctap_dispatch.cpp); each family lives in its own file.
#include <cstdint>
#include <optional>
#include <span>

#include "virtual_key/command_context.h"

namespace virtual_key {

using CtapHandler = CtapReply (*)(CommandContext&, const Cbor& params);

struct CtapCommandEntry {
  std::uint8_t code;
  const char* name;
  CtapHandler handler;
  bool (*available)(const Profile&);
  std::optional<int> sub_command_key;  // parameter that holds the subcommand, for the command log
};

// The entry for `code`, or nullptr when this profile does not know the command.
const CtapCommandEntry* find_ctap_command(std::uint8_t code, const Profile& profile);

CtapReply handle_make_credential(CommandContext&, const Cbor&);
CtapReply handle_get_assertion(CommandContext&, const Cbor&);
CtapReply handle_get_next_assertion(CommandContext&, const Cbor&);
CtapReply handle_get_info(CommandContext&, const Cbor&);
CtapReply handle_client_pin(CommandContext&, const Cbor&);
CtapReply handle_reset(CommandContext&, const Cbor&);
CtapReply handle_bio_enrollment(CommandContext&, const Cbor&);
CtapReply handle_credential_management(CommandContext&, const Cbor&);
CtapReply handle_selection(CommandContext&, const Cbor&);
CtapReply handle_config(CommandContext&, const Cbor&);

// A U2F APDU (CTAPHID_MSG payload): the response data followed by the status word.
struct U2fRequestInfo {
  std::uint8_t ins = 0;
  std::uint8_t p1 = 0;
};
Bytes handle_u2f(CommandContext&, std::span<const std::uint8_t> apdu, U2fRequestInfo& info, std::uint16_t& sw);

}  // namespace virtual_key
