#pragma once
// The text of a libfido2 result. The failure rules of the key operations look for a CTAP status either as its
// name or as "0x" with two upper-case hexadecimal digits, so a CTAP status comes out as both:
// "CTAP2_ERR_PIN_REQUIRED (0x36)". Library-side failures (negative codes) keep libfido2's own text. A failure
// the HID bridge saw under the call (time-out, transport error, refused reply) is told instead.
#include <string>

#include "model/ctap_failure.h"

namespace qxv_fido_core::fido {

std::string library_error_text(int fido_result);

// The same failure with the key's CTAP status when the key answered one (`status` set, `text` as above), or
// only the text when the call failed otherwise: on the library's side or under it in the bridge. Callers that
// act on a status decide on `status`, never on a part of `text`.
CtapFailure library_failure(int fido_result);

}  // namespace qxv_fido_core::fido
