#pragma once
// The PIN rules every kind shares: the presence test, the trimmed test, the forced-PIN-change refusal and
// the refusal of PINs that cannot be handed to the key intact.
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/result.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

// Presence test: present and not empty; blanks count as a PIN.
bool pin_present(const std::optional<std::string>& pin);
// Trimmed test: not empty after trimming Unicode white space at both ends.
bool pin_given_trimmed(const std::optional<std::string>& pin);

// Refuses with FORCE_PIN_CHANGE when the key demands a PIN change and the PIN passes the trimmed test.
corvyn::Result<void> check_force_pin_change(bool force_pin_change, const std::optional<std::string>& pin);

// The refusal of a request whose PIN fields hold U+0000 (the key would receive a shortened PIN), or
// nothing when every PIN of the request can be sent as given.
std::optional<std::string> refuse_unsendable_pin(const ServiceRequest& request);

}  // namespace qxv_fido_core::fido
