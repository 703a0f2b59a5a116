// The device monitor on a hand-stepped sleep: events exactly on changes of the key list, the selection
// or the service flag, with 800 ms after a cycle with a status and 400 ms after one without.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "device/app_events.h"
#include "device/client.h"
#include "device/monitor.h"
#include "test_hid_bus.h"
#include "transport/statics.h"
#include "runtime.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using corvyn_key_manager_lib::device::device_monitor_loop;
namespace runtime = corvyn_key_manager_lib::runtime;
namespace device = corvyn_key_manager_lib::device;

constexpr std::string_view kMonitor = "corvyn_key_manager_lib::device::monitor";
constexpr std::string_view kClient = "corvyn_key_manager_lib::device::client";

// Records each wait of the monitor and holds it until the test lets one end.
class SteppedSleep {
 public:
  // Lets the current wait end and waits until the monitor has finished its next cycle and sleeps again.
  std::chrono::milliseconds step() {
    std::unique_lock lock(mutex_);
    const std::size_t before = sleeps_.size();
    ++released_;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return sleeps_.size() > before; });
    return sleeps_.size() > before ? sleeps_.back() : 0ms;
  }
  std::chrono::milliseconds first_sleep() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return !sleeps_.empty(); });
    return sleeps_.empty() ? 0ms : sleeps_.front();
  }

  static asio::awaitable<void> wait(std::shared_ptr<SteppedSleep> self, std::chrono::milliseconds duration) {
    {
      std::lock_guard lock(self->mutex_);
      self->sleeps_.push_back(duration);
      self->changed_.notify_all();
    }
    auto held = runtime::run_blocking([self] {
      std::unique_lock lock(self->mutex_);
      self->changed_.wait(lock, [&] { return self->released_ > self->used_; });
      ++self->used_;
      return 0;
    });
    co_await std::move(held);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
  int released_ = 0;
  int used_ = 0;
};

class DeviceMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    qxv_fido_core::hid::set_hid_backend(bus_);
    qxv_fido_core::fido::SELECTED_DEVICE.set(std::nullopt);
    device::track_request_failure("pollDeviceStatus", std::nullopt);
  }
  void TearDown() override { qxv_fido_core::hid::set_hid_backend(nullptr); }

  // The monitor never ends: it is left waiting in its sleep when the test is over.
  void start() {
    auto sleep = sleep_;
    runtime::spawn(device_monitor_loop(make_app(shell_), [sleep](std::chrono::milliseconds d) {
      return SteppedSleep::wait(sleep, d);
    }));
  }

  std::shared_ptr<TestHidBus> bus_ = std::make_shared<TestHidBus>();
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  std::shared_ptr<SteppedSleep> sleep_ = std::make_shared<SteppedSleep>();
};

TEST_F(DeviceMonitorTest, EmitsOnPlugSelectionRenameAndUnplugOnly) {
  LogCapture log;
  start();
  // Nothing connected and nothing selected equals the initial state: no event.
  EXPECT_EQ(sleep_->first_sleep(), 800ms);
  EXPECT_TRUE(shell_->emitted().empty());

  const auto first = bus_->plug("fido2");
  EXPECT_EQ(sleep_->step(), 800ms);
  ASSERT_EQ(shell_->emitted().size(), 1u);
  EXPECT_EQ(shell_->emitted()[0].event, "device-status-changed");
  EXPECT_EQ(shell_->emitted()[0].payload.dump(),
            R"({"connected":true,"deviceCount":1,"productName":"Corvyn Virtual FIDO2","devices":[{"id":")" + first +
                R"(","productName":"Corvyn Virtual FIDO2","vid":4617,"pid":61697}],"selectedDeviceId":")" + first +
                R"(","serviceUnavailable":false})");

  EXPECT_EQ(sleep_->step(), 800ms);  // unchanged poll
  EXPECT_EQ(shell_->emitted().size(), 1u);

  const auto second = bus_->plug("bio");
  sleep_->step();
  ASSERT_EQ(shell_->emitted().size(), 2u);

  // Another selection with the same list: an event without the list line.
  ASSERT_TRUE(device::send_device_request<qxv_fido_core::DeviceStatusEvent>(
                  qxv_fido_core::kind::SelectDevice{second}, device::noop_sink())
                  .ok());
  sleep_->step();
  ASSERT_EQ(shell_->emitted().size(), 3u);
  EXPECT_EQ(shell_->emitted()[2].payload["selectedDeviceId"], second);

  // The same key under another product name counts as a change of the list.
  bus_->rename(first, "Corvyn Virtual FIDO2 (renamed)");
  sleep_->step();
  ASSERT_EQ(shell_->emitted().size(), 4u);

  bus_->unplug(first);
  bus_->unplug(second);
  sleep_->step();
  ASSERT_EQ(shell_->emitted().size(), 5u);
  EXPECT_EQ(shell_->emitted()[4].payload["devices"], Json::array());
  EXPECT_EQ(shell_->emitted()[4].payload["selectedDeviceId"], nullptr);

  EXPECT_EQ(log.messages("INFO", kMonitor),
            (std::vector<std::string>{"Connected keys changed: 1 key(s)", "Connected keys changed: 2 key(s)",
                                      "Connected keys changed: 2 key(s)", "Connected keys changed: 0 key(s)"}));
}

TEST_F(DeviceMonitorTest, CyclesWithoutStatusWait400AndKeepTheLastReportedState) {
  auto path = bus_->plug("fido2");
  LogCapture log;
  start();
  EXPECT_EQ(sleep_->first_sleep(), 800ms);
  ASSERT_EQ(shell_->emitted().size(), 1u);

  // A reset wizard makes the core answer null: no event, no line, 400 ms.
  qxv_fido_core::fido::set_flag(qxv_fido_core::fido::RESET_RUNNING, true);
  bus_->unplug(path);
  EXPECT_EQ(sleep_->step(), 400ms);
  bus_->plug("u2f");
  EXPECT_EQ(sleep_->step(), 400ms);
  bus_->unplug(bus_->plug("bio"));
  EXPECT_EQ(sleep_->step(), 400ms);
  qxv_fido_core::fido::set_flag(qxv_fido_core::fido::RESET_RUNNING, false);
  // The first status after the pause is compared with the state from before it.
  EXPECT_EQ(sleep_->step(), 800ms);
  ASSERT_EQ(shell_->emitted().size(), 2u);
  EXPECT_EQ(shell_->emitted()[1].payload["devices"][0]["productName"], "Corvyn Virtual U2F");

  // A failing listing: 400 ms, logged once, then once on recovery.
  bus_->fail_enumeration("device list unavailable");
  EXPECT_EQ(sleep_->step(), 400ms);
  EXPECT_EQ(sleep_->step(), 400ms);
  bus_->fail_enumeration(std::nullopt);
  EXPECT_EQ(sleep_->step(), 800ms);
  EXPECT_EQ(shell_->emitted().size(), 2u);

  EXPECT_EQ(log.messages("WARN", kClient),
            std::vector<std::string>{"Request pollDeviceStatus failed: HID API 初期化失敗: device list unavailable"});
  EXPECT_EQ(log.messages("INFO", kClient), std::vector<std::string>{"Request pollDeviceStatus recovered"});
  EXPECT_EQ(log.messages("INFO", kMonitor),
            (std::vector<std::string>{"Connected keys changed: 1 key(s)", "Connected keys changed: 1 key(s)"}));
}

TEST_F(DeviceMonitorTest, FailedEmitIsLoggedOnceAndNotRetried) {
  LogCapture log;
  start();
  sleep_->first_sleep();
  shell_->fail_emits("web view gone");
  bus_->plug("fido2");
  sleep_->step();
  sleep_->step();
  shell_->fail_emits(std::nullopt);
  sleep_->step();
  EXPECT_TRUE(shell_->emitted().empty());
  EXPECT_EQ(log.messages("WARN", kMonitor),
            std::vector<std::string>{"[DeviceMonitor] Failed to emit status event: web view gone"});
}

TEST(AppEvents, ForwardsToThePageAndLogsAFailedDelivery) {
  auto shell = std::make_shared<TestShell>();
  const AppHandle app = make_app(shell);
  const auto sink = device::app_event_sink(app);
  sink.emit(sink.context, "bio-enroll-progress", Json{{"remaining", 2}});
  ASSERT_EQ(shell->emitted().size(), 1u);
  EXPECT_EQ(shell->emitted()[0].event, "bio-enroll-progress");
  EXPECT_EQ(shell->emitted()[0].payload, (Json{{"remaining", 2}}));

  LogCapture log;
  shell->fail_emits("no web view");
  sink.emit(sink.context, "reset-progress", Json::object());
  sink.emit(sink.context, "bad name!", Json::object());
  const auto warnings = log.messages("WARN", "corvyn_key_manager_lib::device::app_events");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "[EventSink] Failed to emit reset-progress: no web view");
  EXPECT_TRUE(warnings[1].starts_with("[EventSink] Failed to emit bad name!: ")) << warnings[1];
}

}  // namespace
}  // namespace app_test
