/*
 * Packs one enrolment step into a JSON payload and passes it to emit_event as a result, so a
 * payload that failed to serialise travels the same path as a good one.
 */
#include "device/bio_enroll_progress.h"

#include "device/events.h"

namespace qxv_fido_core::device {
namespace {

corvyn::Result<corvyn::Json> to_payload(const BioEnrollProgress& p) {
  corvyn::Json payload{{"phase", p.phase},
                       {"remainingSamples", p.remaining_samples},
                       {"totalSamples", p.total_samples},
                       {"message", p.message},
                       {"sampleStatus", p.sample_status},
                       {"templateId", p.template_id ? corvyn::Json(*p.template_id) : corvyn::Json(nullptr)}};
  // The dumped text is thrown away. The call only forces a bad string to throw here, where it
  // becomes an error result, instead of later in whatever serialises the payload.
  try {
    (void)payload.dump();
  } catch (const corvyn::Json::exception& e) {
    return corvyn::make_error(e.what());
  }
  return payload;
}

}  // namespace

void emit_bio_enroll_progress(const EventSink& sink, const BioEnrollProgress& progress) {
  emit_event(sink, "bio-enroll-progress", to_payload(progress));
}

}  // namespace qxv_fido_core::device
