#pragma once
// CTAPHID_CANCEL for a request given up (time-out, caller cancelled, transport error). Without it the key goes
// on with the request alone, and the next call fails at once as busy or takes the old answer for its own.
#include <array>
#include <cstdint>

#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::hid {

// How long the answer to the cancelled request is waited for (a key answers CANCEL at once).
inline constexpr int kCancelAnswerWaitMs = 200;

// Sends CTAPHID_CANCEL on `cid` and reads and drops what the key still sends on that channel until the
// cancelled request's answer (or kCancelAnswerWaitMs). Best effort: a failed write or read ends it quietly.
void cancel_ctaphid_request(HidConnection& connection, const std::array<std::uint8_t, 4>& cid);

}  // namespace qxv_fido_core::hid
