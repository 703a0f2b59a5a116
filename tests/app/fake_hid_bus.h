#pragma once
// A HID bus whose device list the test sets, and whose enumeration can be made to fail. Enough for the
// status and selection requests, which only list the keys; opening a key is refused.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qxv_fido_core/hid/hid_backend.h"

namespace app_test {

class FakeHidBus : public qxv_fido_core::hid::HidBackend {
 public:
  void plug(std::string path, std::uint16_t vid, std::uint16_t pid, std::string product) {
    std::lock_guard lock(mutex_);
    devices_.push_back({std::move(path), vid, pid, qxv_fido_core::hid::kFidoUsagePage, 1, std::move(product), "", ""});
  }
  void unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const auto& d) { return d.path == path; });
  }
  void rename(const std::string& path, std::string product) {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
      if (d.path == path) d.product_name = std::move(product);
  }
  void fail_enumeration(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

  corvyn::Result<std::vector<qxv_fido_core::hid::HidDeviceRecord>> enumerate() override {
    std::lock_guard lock(mutex_);
    if (failure_) return corvyn::make_error(*failure_);
    return devices_;
  }
  corvyn::Result<std::unique_ptr<qxv_fido_core::hid::HidConnection>> open(const std::string&) override {
    return corvyn::make_error("open refused by the fake bus");
  }

 private:
  std::mutex mutex_;
  std::vector<qxv_fido_core::hid::HidDeviceRecord> devices_;
  std::optional<std::string> failure_;
};

}  // namespace app_test
