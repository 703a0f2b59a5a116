/*
 * Judges PINs without changing them: two tests of whether one was given, and a scan of a request's
 * PIN members for U+0000.
 */
#include "model/pin.h"

#include "corvyn/trim.h"
#include "model/error_texts.h"

namespace qxv_fido_core::fido {

bool pin_present(const std::optional<std::string>& pin) { return pin && !pin->empty(); }

bool pin_given_trimmed(const std::optional<std::string>& pin) {
  return pin && !corvyn::trim_white_space(*pin).empty();
}

corvyn::Result<void> check_force_pin_change(bool force_pin_change, const std::optional<std::string>& pin) {
  // A PIN of three blanks is let through even when a change is demanded, because trimming leaves
  // nothing of it.
  if (force_pin_change && pin_given_trimmed(pin)) return corvyn::make_error(std::string(kForcePinChangeText));
  return {};
}

namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }
bool has_nul(const std::optional<std::string>& text) { return text && has_nul(*text); }

// Members are probed at compile time, so a request type with none of them simply yields false.
template <class Kind>
bool any_pin_has_nul(const Kind& kind) {
  if constexpr (requires { kind.pin; }) {
    if (has_nul(kind.pin)) return true;
  }
  if constexpr (requires { kind.request.pin; }) {
    if (has_nul(kind.request.pin)) return true;
  }
  if constexpr (requires { kind.current_pin; }) {
    // A type with current_pin must have new_pin too, or this does not compile.
    if (has_nul(kind.current_pin) || has_nul(kind.new_pin)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> refuse_unsendable_pin(const ServiceRequest& request) {
  const bool refused = std::visit([](const auto& kind) { return any_pin_has_nul(kind); }, request);
  if (refused) return std::string(kPinContainsNulText);
  return std::nullopt;
}

}  // namespace qxv_fido_core::fido
