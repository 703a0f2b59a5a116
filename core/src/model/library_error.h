#pragma once
// The text of a libfido2 result. The failure rules of the key operations look for a CTAP status either as its
// name or as "0x" with two upper-case hexadecimal digits, so a CTAP status comes out as both:
// "CTAP2_ERR_PIN_REQUIRED (0x36)". Library-side failures (negative codes) keep libfido2's own text. A failure
// the HID bridge saw under the call (time-out, transport error, refused reply) is told instead.
#include <string>

namespace qxv_fido_core::fido {

std::string library_error_text(int fido_result);

}  // namespace qxv_fido_core::fido
