#pragma once
// The "bio-enroll-progress" event of a fingerprint enrolment.
#include <cstdint>
#include <optional>
#include <string>

#include "qxv_fido_core/service.h"

namespace qxv_fido_core::device {

struct BioEnrollProgress {
  std::string phase;  // "waiting_touch", "lift_finger", "completed"
  std::uint32_t remaining_samples = 0;
  std::uint32_t total_samples = 0;
  std::string message;
  std::uint8_t sample_status = 0;
  std::optional<std::string> template_id;  // lower-case hexadecimal, once completed
};

// A payload that cannot be written out (a message that is not UTF-8) is logged and not emitted.
void emit_bio_enroll_progress(const EventSink& sink, const BioEnrollProgress& progress);

}  // namespace qxv_fido_core::device
