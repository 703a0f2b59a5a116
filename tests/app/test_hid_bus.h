#pragma once
// The virtual bus of software keys, with two faults the bus itself does not stage: a listing that fails,
// and a key that reports another product name at the same place.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qxv_fido_core/hid/hid_backend.h"
#include "virtual_key/virtual_bus.h"
#include "virtual_key/virtual_key.h"

namespace app_test {

class TestHidBus : public qxv_fido_core::hid::HidBackend {
 public:
  // Plugs in a virtual key of the profile ("fido2", "fido2-pin", "bio", "u2f", "preview"); its path.
  std::string plug(const std::string& profile) {
    auto key = bus_.plug(profile);
    if (!key.ok()) return {};
    auto path = (*key)->path();
    std::lock_guard lock(mutex_);
    keys_[path] = *key;
    return path;
  }
  void unplug(const std::string& path) {
    std::shared_ptr<virtual_key::VirtualKey> key;
    {
      std::lock_guard lock(mutex_);
      key = keys_[path];
      keys_.erase(path);
      renamed_.erase(path);
    }
    if (key) bus_.unplug(key);
  }
  // The plugged key at `path` (nullptr when there is none), for scripting it and reading its log.
  std::shared_ptr<virtual_key::VirtualKey> key(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(path);
    return it == keys_.end() ? nullptr : it->second;
  }
  // The same key (state and all) unplugged and, `gap` later, plugged in again under a new path, as hidraw
  // numbers it.
  std::string replug(const std::string& path, std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
    auto plugged = key(path);
    if (!plugged) return {};
    bus_.unplug(plugged);
    std::this_thread::sleep_for(gap);
    auto new_path = bus_.plug(plugged);
    std::lock_guard lock(mutex_);
    keys_.erase(path);
    keys_[new_path] = plugged;
    return new_path;
  }
  void rename(const std::string& path, std::string product) {
    std::lock_guard lock(mutex_);
    renamed_[path] = std::move(product);
  }
  void fail_enumeration(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

  corvyn::Result<std::vector<qxv_fido_core::hid::HidDeviceRecord>> enumerate() override {
    {
      std::lock_guard lock(mutex_);
      if (failure_) return corvyn::make_error(*failure_);
    }
    auto devices = bus_.enumerate();
    if (!devices.ok()) return devices;
    std::lock_guard lock(mutex_);
    for (auto& device : *devices) {
      if (auto it = renamed_.find(device.path); it != renamed_.end()) device.product_name = it->second;
    }
    return devices;
  }
  corvyn::Result<std::unique_ptr<qxv_fido_core::hid::HidConnection>> open(const std::string& path) override {
    return bus_.open(path);
  }

 private:
  virtual_key::VirtualBus bus_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<virtual_key::VirtualKey>> keys_;
  std::map<std::string, std::string> renamed_;
  std::optional<std::string> failure_;
};

}  // namespace app_test
