#pragma once
// Resetting a key to its factory state (authenticatorReset). The core frames this exchange itself over
// the HID connection, with its own read loop: the key holds the answer until the user touches it, and the
// wait looks at RESET_CANCELLED between its 100 ms reads so that a cancel ends it promptly.
#include <string_view>

#include "corvyn/result.h"
#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::fido {

inline constexpr std::string_view kResetCancelledText = "初期化操作がキャンセルされました。";

// CTAPHID_INIT on the broadcast channel, authenticatorReset on the channel it hands out, then up to 300
// reads of 100 ms for the answer. Replies on other channels are skipped; short reports are never read
// past their end.
corvyn::Result<void> reset_over_connection(hid::HidConnection& device);

// Resets the only connected key, holding HID_LOCK throughout. Refuses when no key or several are plugged
// in; the selected key plays no part.
corvyn::Result<void> reset_authenticator();

// resetDevice: clears RESET_CANCELLED first (a cancel from an earlier run must not end this one), then
// resets. RESET_RUNNING is the wizard's alone and stays untouched.
corvyn::Result<void> reset_device();

}  // namespace qxv_fido_core::fido
