#pragma once
// How the core's operations hand progress events to the caller's sink: the payload record is converted
// to JSON first; a payload that cannot be converted is logged and dropped, and the operation goes on.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::device {

void emit_event(const EventSink& sink, std::string_view event, corvyn::Result<corvyn::Json> payload);

// "ctap-keepalive" {status, message}: a key waiting (processing, or for a touch) during a raw command.
void emit_keepalive(const EventSink& sink, std::uint8_t status, std::string message);

}  // namespace qxv_fido_core::device
