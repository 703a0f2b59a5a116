#pragma once
// Enrolling a new fingerprint: the key asks for touches until it has enough good samples, the progress goes
// to the caller's sink as "bio-enroll-progress" events, and the user can cancel at any time: a capture waiting
// for a finger is cancelled on the key at once (CTAPHID_CANCEL), a pause between touches ends before the next
// capture. The key, and with it HID_LOCK, is held for the whole enrolment.
#include <cstdint>
#include <optional>
#include <string>

#include "corvyn/result.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

// The number a new enrolment gets; see BIO_ENROLL_STARTED.
std::uint64_t number_enrolment();

// `number`: the enrolment's number when it was taken as the enrolment was asked for; none: numbered here.
corvyn::Result<FingerprintEntryDto> start_bio_enroll(const std::string& pin,
                                                     const std::optional<std::string>& friendly_name,
                                                     const EventSink& sink,
                                                     std::optional<std::uint64_t> number = std::nullopt);

// Calls off every enrolment started so far, running or still waiting for the key; later ones are unaffected.
// Touches no key.
void cancel_bio_enroll();

// English feedback of the key on a sample (lastEnrollSampleStatus); "0x" and upper-case hexadecimal beyond 0x0E.
std::string bio_feedback_text(std::uint8_t sample_status);

}  // namespace qxv_fido_core::fido
