/*
 * Turns a libfido2 result into a failure with text, trying the bridge's own record first and the
 * code's sign second.
 */
#include "model/library_error.h"

#include <fido.h>
#include <fmt/format.h>

#include "model/ctap_status.h"
#include "model/transport_failure.h"

namespace qxv_fido_core::fido {

CtapFailure library_failure(int fido_result) {
  if (fido_result != FIDO_OK) {
    if (auto failure = take_transport_failure()) return ctap_text_failure(std::move(*failure));
  }
  // Negative codes leave before the cast below, which would turn -1 into status 0xFF.
  if (fido_result < 0) return ctap_text_failure(fido_strerr(fido_result));
  return CtapFailure{static_cast<std::uint8_t>(fido_result),
                     fmt::format("{} (0x{:02X})", ctap_status_rule_name(fido_result), fido_result)};
}

std::string library_error_text(int fido_result) { return library_failure(fido_result).text; }

}  // namespace qxv_fido_core::fido
