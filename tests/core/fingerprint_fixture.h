#pragma once
// Fingerprint requests on a virtual key with a sensor: the events the request emits and the pauses it takes
// are written to one timeline, so tests see their order. Pauses take no real time.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvyn/clock.h"
#include "transport/statics.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core::testing {

// Sleeping moves this clock's time forward at once and notes the pause; `on_sleep` runs after each pause.
class RecordingClock : public corvyn::Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now() + duration(offset_.load()); }
  void sleep_for(duration d) override {
    offset_ += d.count();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
    if (on_pause) on_pause(ms);
  }
  std::function<void(std::chrono::milliseconds)> on_pause;

 private:
  std::atomic<duration::rep> offset_{0};
};

class FingerprintTest : public VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    clock_ = std::make_shared<RecordingClock>();
    clock_->on_pause = [this](std::chrono::milliseconds ms) {
      timeline_.push_back("pause " + std::to_string(ms.count()));
      if (during_pause_) during_pause_(ms);
    };
    corvyn::set_process_clock(clock_);
  }
  void TearDown() override {
    corvyn::set_process_clock(nullptr);
    VirtualBusTest::TearDown();
  }

  corvyn::Result<corvyn::Json> run(ServiceRequest request) {
    return execute_request(std::move(request), EventSink{this, &FingerprintTest::record});
  }

  // Bio-enrolment requests that reached the key with `sub_command` (both command bytes).
  static std::size_t count_bio(const virtual_key::VirtualKey& key, int sub_command) {
    std::size_t n = 0;
    for (const auto& c : key.command_log()) {
      if ((c.command == 0x09 || c.command == 0x40) && c.sub_command == sub_command) ++n;
    }
    return n;
  }
  // The command bytes of the bio-enrolment requests in the order they arrived.
  static std::vector<int> bio_command_bytes(const virtual_key::VirtualKey& key) {
    std::vector<int> bytes;
    for (const auto& c : key.command_log()) {
      if (c.command == 0x09 || c.command == 0x40) bytes.push_back(c.command);
    }
    return bytes;
  }

  std::shared_ptr<RecordingClock> clock_;
  std::function<void(std::chrono::milliseconds)> during_pause_;
  std::vector<std::string> timeline_;      // "pause 900", "event lift_finger 2 ..."
  std::vector<corvyn::Json> events_;       // payloads as emitted
  std::vector<std::string> event_names_;

 private:
  static void record(void* context, std::string_view event, corvyn::Json payload) {
    auto* self = static_cast<FingerprintTest*>(context);
    self->event_names_.emplace_back(event);
    self->timeline_.push_back("event " + payload["phase"].get<std::string>() + " " +
                              std::to_string(payload["remainingSamples"].get<int>()) + " " +
                              std::to_string(payload["sampleStatus"].get<int>()) + " " +
                              payload["message"].get<std::string>());
    self->events_.push_back(std::move(payload));
  }
};

}  // namespace qxv_fido_core::testing
