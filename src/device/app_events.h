#pragma once
// Forwarding the core's progress events ("bio-enroll-progress", "reset-progress", "health-check-progress",
// "ctap-keepalive") to the page while the operation that produces them runs.
#include <string_view>

#include "app_handle.h"
#include "corvyn/json.h"
#include "qxv_fido_core/service.h"

namespace corvyn_key_manager_lib::device {

inline constexpr std::string_view kAppEventsTarget = "corvyn_key_manager_lib::device::app_events";

// The EventSink emit function; `context` is the AppHandle of the command that sent the request. A failed
// delivery is logged ("[EventSink] Failed to emit {}: {}") and dropped; the operation goes on.
void emit_app_event(void* context, std::string_view event, corvyn::Json payload);

// The sink for one request; `app` must outlive the request.
qxv_fido_core::EventSink app_event_sink(const AppHandle& app);

// Event names are letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view event);

}  // namespace corvyn_key_manager_lib::device
