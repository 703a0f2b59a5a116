#pragma once
// What the HID bridge saw go wrong under a libfido2 call on this thread (a time-out, a failed read or write,
// a reply refused before libfido2 read it). libfido2 only answers FIDO_ERR_RX, FIDO_ERR_INTERNAL or a status
// misread from what came instead; the failure text of the call says what really happened.
#include <optional>
#include <string>

namespace qxv_fido_core::fido {

// Called by the bridge: the exchange now running on this thread failed so.
void note_transport_failure(std::string text);
// Called by the bridge when a new exchange starts: an older failure no longer explains anything.
void clear_transport_failure();
// The failure noted since the last exchange started, once.
std::optional<std::string> take_transport_failure();

}  // namespace qxv_fido_core::fido
