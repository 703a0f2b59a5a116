/*
 * Checks that emit_event passes a converted payload to the sink's callback, together with the
 * event name and context, and drops one whose conversion failed.
 */
#include "device/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxv_fido_core::device {
namespace {

struct Received {
  std::vector<std::pair<std::string, corvyn::Json>> events;
};

// The context comes back as an untyped pointer, so the sink must hold a Received that outlives
// each emit.
void record(void* context, std::string_view event, corvyn::Json payload) {
  static_cast<Received*>(context)->events.emplace_back(std::string(event), std::move(payload));
}

TEST(Events, ConvertedPayloadsReachTheSinkWithItsContextAndFailedOnesAreDropped) {
  Received received;
  const EventSink sink{&received, record};
  emit_event(sink, "reset-progress", corvyn::Json{{"step", "waitingForTouch"}});
  emit_event(sink, "reset-progress", corvyn::make_error("not convertible"));
  ASSERT_EQ(received.events.size(), 1u);
  EXPECT_EQ(received.events[0].first, "reset-progress");
  EXPECT_EQ(received.events[0].second["step"], "waitingForTouch");

  emit_event(EventSink{nullptr, noop_event_sink}, "reset-progress", corvyn::Json(nullptr));
}

}  // namespace
}  // namespace qxv_fido_core::device
