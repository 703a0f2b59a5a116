#pragma once
// Follows plugged and unplugged keys and tells the page ("device-status-changed").
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "app_handle.h"
#include "qxv_fido_core/records.h"

namespace corvyn_key_manager_lib::device {

inline constexpr std::string_view kMonitorTarget = "corvyn_key_manager_lib::device::monitor";

// How the monitor waits between cycles (the runtime's timer; tests step it by hand).
using MonitorSleep = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

// Starts the device monitor loop as a detached task on the task runtime.
void spawn_device_monitor(const AppHandle& app);

// The monitor: polls the status in a blocking task, then waits 800 ms (400 ms after a cycle without a
// status), and emits the status whenever the key list, the selection or the service flag changed. Never
// returns.
asio::awaitable<void> device_monitor_loop(AppHandle app, MonitorSleep sleep);

// One quiet status request: the status, or none while a reset wizard runs and on every failure.
std::optional<qxv_fido_core::DeviceStatusEvent> poll_device_status();

}  // namespace corvyn_key_manager_lib::device
