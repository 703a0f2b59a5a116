#pragma once
// Fixtures of the command tests: the dispatcher over a window-less shell, and the same with software keys on a
// virtual bus as the HID backend and no key selected.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_support.h"
#include "test_hid_bus.h"
#include "transport/statics.h"

namespace app_test {

class CommandTest : public testing::Test {
 protected:
  // Hands one call to the dispatcher and waits for its answer.
  Answer call(const std::string& name, Json args = Json::object()) {
    auto invocation = invoke(app_, name, std::move(args));
    EXPECT_TRUE(invocation.handled) << name;
    EXPECT_TRUE(invocation.answer.has_value()) << name << " was not answered";
    return invocation.answer.value_or(Answer{});
  }

  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
};

class KeyCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    qxv_fido_core::hid::set_hid_backend(bus_);
    qxv_fido_core::fido::SELECTED_DEVICE.set(std::nullopt);
  }
  void TearDown() override { qxv_fido_core::hid::set_hid_backend(nullptr); }

  std::shared_ptr<TestHidBus> bus_ = std::make_shared<TestHidBus>();
};

}  // namespace app_test
