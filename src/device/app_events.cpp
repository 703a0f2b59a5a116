/*
 * Checks an event's name and hands it, with its JSON payload, to the application shell.
 * app_event_sink packs the AppHandle pointer into a sink, and emit_app_event turns that pointer
 * back when an event is raised through it.
 */
#include "device/app_events.h"

#include "corvyn/log.h"

namespace corvyn_key_manager_lib::device {

// Tests ASCII ranges directly, so the result doesn't depend on the locale: "reset-progress"
// passes, while an empty name, a space or a dot fails.
bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

void emit_app_event(void* context, std::string_view event, corvyn::Json payload) {
  const auto& app = *static_cast<const AppHandle*>(context);
  if (!is_valid_event_name(event)) {
    corvyn::log::warn(kAppEventsTarget, "[EventSink] Failed to emit {}: {}", event,
                      "only letters, digits, '-', '/', ':' and '_' are allowed in event names");
    return;
  }
  auto delivered = app.shell->emit(std::string(event), payload);
  if (!delivered.ok()) corvyn::log::warn(kAppEventsTarget, "[EventSink] Failed to emit {}: {}", event, delivered.error());
}

// The const is cast away only to fit the sink's void pointer; emit_app_event reads the handle as
// const again.
qxv_fido_core::EventSink app_event_sink(const AppHandle& app) {
  return qxv_fido_core::EventSink{const_cast<AppHandle*>(&app), emit_app_event};
}

}  // namespace corvyn_key_manager_lib::device
