/*
 * Polls the key status in an endless coroutine and tells the page when it differs from what was
 * last reported. Each cycle runs poll_device_status on the blocking pool, compares the answer with
 * the loop's own ReportedState, emits on a change and sleeps. The state lives inside the
 * coroutine, so it needs no lock.
 */
#include "device/monitor.h"

#include "corvyn/log.h"
#include "device/client.h"
#include "runtime.h"

namespace corvyn_key_manager_lib::device {
namespace {

using qxv_fido_core::ConnectedDeviceDto;
using qxv_fido_core::DeviceStatusEvent;

constexpr std::chrono::milliseconds kAfterStatus{800};
constexpr std::chrono::milliseconds kAfterNoStatus{400};

// What the page was last told: only these take part in the comparison.
struct ReportedState {
  std::vector<ConnectedDeviceDto> devices;
  std::optional<std::string> selected_device_id;
  bool service_unavailable = false;
};

// Compares position by position, so the same keys in another order count as a change.
bool same_devices(const std::vector<ConnectedDeviceDto>& a, const std::vector<ConnectedDeviceDto>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].vid != b[i].vid || a[i].pid != b[i].pid || a[i].id != b[i].id || a[i].product_name != b[i].product_name)
      return false;
  }
  return true;
}

}  // namespace

std::optional<DeviceStatusEvent> poll_device_status() {
  // The quiet path logs a new failure and the recovery after one; nothing else reaches the log.
  auto status = send_device_request<std::optional<DeviceStatusEvent>>(qxv_fido_core::kind::PollDeviceStatus{}, noop_sink());
  // The error text can be dropped, as the quiet request has already handed it to
  // track_request_failure.
  if (!status.ok()) return std::nullopt;
  return std::move(*status);
}

asio::awaitable<void> device_monitor_loop(AppHandle app, MonitorSleep sleep) {
  // Starts empty: a first status with no keys, no selection and a working service emits nothing.
  ReportedState last;
  for (;;) {
    auto task = runtime::run_blocking(poll_device_status);
    auto cycle = co_await std::move(task);
    // Either the task failed or it gave no status. `last` stays as it was, so the same status
    // afterwards is not emitted again.
    if (!cycle.ok() || !*cycle.value) {
      auto wait = sleep(kAfterNoStatus);
      co_await std::move(wait);
      continue;
    }
    const DeviceStatusEvent& status = **cycle.value;
    const bool devices_changed = !same_devices(status.devices, last.devices);
    const bool changed = devices_changed || status.selected_device_id != last.selected_device_id ||
                         status.service_unavailable != last.service_unavailable;
    if (changed) {
      if (devices_changed) corvyn::log::info(kMonitorTarget, "Connected keys changed: {} key(s)", status.devices.size());
      // Stored before the emit, so a failed delivery is not repeated until something changes
      // again.
      last = ReportedState{status.devices, status.selected_device_id, status.service_unavailable};
      auto emitted = app.shell->emit("device-status-changed", qxv_fido_core::to_json(status));
      if (!emitted.ok()) corvyn::log::warn(kMonitorTarget, "[DeviceMonitor] Failed to emit status event: {}", emitted.error());
    }
    auto wait = sleep(kAfterStatus);
    co_await std::move(wait);
  }
}

void spawn_device_monitor(const AppHandle& app) { runtime::spawn(device_monitor_loop(app, runtime::sleep)); }

}  // namespace corvyn_key_manager_lib::device
