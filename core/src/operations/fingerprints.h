#pragma once
// The fingerprints of a key with a built-in sensor: sensor information, the list of enrolled fingerprints,
// renaming and removal. A bio-enrolment command that fails is sent once more with the other command byte
// (0x09 / 0x40), since keys before CTAP 2.1 know only the preview one. Enrolment: bio_enroll.h.
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "model/ctap_failure.h"
#include "qxv_fido_core/records.h"

namespace qxv_fido_core::fido {

corvyn::Result<BioSensorInfoDto> get_bio_sensor_info();

// The enrolled fingerprints in the key's order; a key without enrolments gives an empty list. Also read by
// the health check.
corvyn::Result<std::vector<FingerprintEntryDto>> enumerate_fingerprints(const std::string& pin);

corvyn::Result<void> set_fingerprint_name(std::string_view template_id, const std::string& name,
                                          const std::string& pin);

corvyn::Result<void> remove_fingerprint(std::string_view template_id, const std::string& pin);

// The key answered that it holds no enrolments: CTAP2_ERR_NO_CREDENTIALS or CTAP2_ERR_INVALID_OPTION (keys
// answer either). Decided on the status the key sent, never on a failure text, which may quote any byte.
bool is_no_enrolments_answer(const CtapFailure& failure);

}  // namespace qxv_fido_core::fido
