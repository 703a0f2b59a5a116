#pragma once
// Tests that talk to software keys: a fresh virtual bus is the process's HID backend and the selection
// starts empty for every test.
#include <gtest/gtest.h>

#include <memory>

#include "transport/statics.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "qxv_fido_core/service.h"
#include "virtual_key/virtual_bus.h"
#include "virtual_key/virtual_key.h"

namespace qxv_fido_core::testing {

class VirtualBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<virtual_key::VirtualBus>();
    hid::set_hid_backend(bus_);
    fido::SELECTED_DEVICE.set(std::nullopt);
    fido::set_flag(fido::RESET_RUNNING, false);
  }
  void TearDown() override {
    fido::SELECTED_DEVICE.set(std::nullopt);
    fido::set_flag(fido::RESET_RUNNING, false);
    hid::set_hid_backend(nullptr);
  }

  std::shared_ptr<virtual_key::VirtualKey> plug(const std::string& profile) {
    auto key = bus_->plug(profile);
    EXPECT_TRUE(key) << (key ? "" : key.error());
    return key ? *key : nullptr;
  }

  std::shared_ptr<virtual_key::VirtualKey> plug(virtual_key::Profile profile) {
    auto key = std::make_shared<virtual_key::VirtualKey>(std::move(profile));
    bus_->plug(key);
    return key;
  }

  // A key of the profile, plugged in and chosen as the selected key.
  std::shared_ptr<virtual_key::VirtualKey> plug_selected(const std::string& profile) {
    auto key = plug(profile);
    fido::SELECTED_DEVICE.set(key->path());
    return key;
  }

  // One request through the core's entry point, its events dropped.
  static corvyn::Result<corvyn::Json> run(ServiceRequest request) {
    return execute_request(std::move(request), EventSink{nullptr, noop_event_sink});
  }

  std::shared_ptr<virtual_key::VirtualBus> bus_;
};

}  // namespace qxv_fido_core::testing
