#pragma once
// The reset wizard: the user unplugs the key and plugs it in again (a key accepts authenticatorReset only
// shortly after power-up); the wizard checks that the same key came back and then resets it. Each step is
// reported as a "reset-progress" event; RESET_RUNNING is set for the whole run, which keeps the device
// monitor quiet while keys come and go.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

// What identifies a key across the re-plug.
struct ResetTargetSnapshot {
  std::string display_name;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  Bytes aaguid;
  std::vector<std::string> versions;                  // getInfo order
  std::vector<std::pair<std::string, bool>> options;  // getInfo order
};

// The only connected key, under HID_LOCK: its ids, serial number and getInfo.
corvyn::Result<ResetTargetSnapshot> snapshot_reset_target();

// The "clientPin" option; absent counts as false.
bool find_client_pin_option(const ResetTargetSnapshot& snapshot);

// The first difference that makes `inserted` another key than `target`, as the wizard reports it.
corvyn::Result<void> compare_reset_targets(const ResetTargetSnapshot& target, const ResetTargetSnapshot& inserted);

enum class ResetStep { WaitingForUnplug, WaitingForInsert, WaitingForTouch, Success, Error };

std::string_view reset_step_text(ResetStep step);

// Emits "reset-progress" {step, message, targetDeviceName}.
void emit_reset_progress(const EventSink& sink, ResetStep step, std::string_view message,
                         std::optional<std::string> target_device_name);

// startResetWizard. Every failure ends with one "error" event carrying the text that is also returned.
corvyn::Result<void> start_reset_wizard(const EventSink& sink);

}  // namespace qxv_fido_core::fido
