#pragma once
// One attempt of each libfido2 bio-enrolment operation on an opened key, with the library's failure as its
// error text. The retries with the other command byte are the callers' business (flip_bio_switch).
#include <fido.h>
#include <fido/bio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "model/ctap_failure.h"
#include "transport/fido_key.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

struct BioTemplateDeleter {
  void operator()(fido_bio_template_t* t) const { fido_bio_template_free(&t); }
};
using BioTemplate = std::unique_ptr<fido_bio_template_t, BioTemplateDeleter>;

struct BioSensorInfo {
  std::uint8_t fingerprint_kind = 0;
  std::uint32_t max_capture_samples = 0;
  std::uint32_t max_name_length = 0;  // 0 when the key names no maximum
};

struct EnrolledTemplate {
  Bytes id;
  std::optional<std::string> name;  // absent when the key gives none
};

// getFingerprintSensorInfo.
corvyn::Result<BioSensorInfo> read_bio_sensor_info(OpenedFidoKey& key);
// enumerateEnrollments, in the key's order. A failure carries the key's CTAP status when it answered one.
CtapResult<std::vector<EnrolledTemplate>> read_bio_templates(OpenedFidoKey& key, const std::string& pin);
// setFriendlyName.
corvyn::Result<void> set_bio_template_name(OpenedFidoKey& key, const Bytes& id, const std::string& name,
                                           const std::string& pin);
// removeEnrollment.
corvyn::Result<void> remove_bio_template(OpenedFidoKey& key, const Bytes& id, const std::string& pin);

// A template object carrying `id` (and `name` when given), for the calls that name a template.
corvyn::Result<BioTemplate> make_bio_template(const Bytes& id, const char* name = nullptr);

// Sends the other bio-enrolment command byte (0x09 / 0x40) from now on, for this handle only.
void flip_bio_switch(OpenedFidoKey& key);

// The failure is the key refusing the PIN (invalid, blocked, authentication blocked): another attempt with the
// other command byte would only be refused again, and would cost the user one more PIN retry.
bool is_pin_refusal(std::string_view error_text);

}  // namespace qxv_fido_core::fido
