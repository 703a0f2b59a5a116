#pragma once
// Follows plugged and unplugged keys and tells the page ("device-status-changed").
#include "app_handle.h"

namespace corvyn_key_manager_lib::device {

// Starts the device monitor loop as a detached task on the task runtime.
void spawn_device_monitor(const AppHandle& app);

}  // namespace corvyn_key_manager_lib::device
