#pragma once
// The developer console's raw command: one CTAPHID message of the user's choosing to the selected key on a
// channel of its own, with every packet out and in recorded, keep-alives reported as "ctap-keepalive"
// events, and the reply's CTAP status and CBOR decoded.
#include <cstdint>
#include <optional>
#include <string>

#include "corvyn/result.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/requests.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

// Holds HID_LOCK for the whole call. A CTAPHID error packet, a CTAP status other than 0x00 and a reply cut
// short (continuations missing or out of order) come back as a response with success false and the trace;
// failures before the command is sent, and a key that never answers, are error texts. A reply whose first
// packet carries CTAPHID_CBOR succeeds by its status byte alone: CBOR that cannot be decoded (nesting up to
// 256 levels is) leaves decodedCbor null.
corvyn::Result<CtapCommandResponse> execute_raw_command(const CtapCommandRequest& request, const EventSink& sink);

// The command byte sent for the request's commandType ("cbor", "msg", "wink", "ping", "init", "raw").
std::uint8_t raw_command_byte(const CtapCommandRequest& request);

// How many 100 ms reads the reply may take: timeoutMs / 100 + 10, or 160 without a timeout.
std::uint64_t raw_read_budget(std::optional<std::uint64_t> timeout_ms);

// The "ctap-keepalive" message of a keep-alive status.
std::string keepalive_message(std::uint8_t status);

}  // namespace qxv_fido_core::fido
