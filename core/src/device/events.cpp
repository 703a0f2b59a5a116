/*
 * Passes named JSON payloads to the caller's sink callback. The payload arrives as a result, so
 * the error check sits in emit_event alone; emit_keepalive builds its object and goes through it
 * too.
 */
#include "device/events.h"

#include "corvyn/log.h"

namespace qxv_fido_core::device {

void emit_event(const EventSink& sink, std::string_view event, corvyn::Result<corvyn::Json> payload) {
  if (!payload) {
    corvyn::log::warn("qxv_fido_core::device::events", "[EventSink] Failed to serialize event {}: {}", event,
                      payload.error());
    return;
  }
  // A sink without a callback drops the event silently, with no log line.
  if (sink.emit) sink.emit(sink.context, event, std::move(payload).value());
}

void emit_keepalive(const EventSink& sink, std::uint8_t status, std::string message) {
  corvyn::Json payload = corvyn::Json::object();
  payload["status"] = status;
  payload["message"] = std::move(message);
  emit_event(sink, "ctap-keepalive", std::move(payload));
}

}  // namespace qxv_fido_core::device
