/*
 * Sets up a fresh virtual bus for each test and installs it as the HID backend, so that raw
 * clients and libfido2 devices reach the same keys. A key has to be plugged before a client or
 * device is opened, since both are found by the key's path. Opened libfido2 devices are kept in
 * devices_ until teardown.
 */
#include "fixture.h"

#include "qxv_fido_core/hid/hid_backend.h"

namespace virtual_key::testing {
namespace hid = qxv_fido_core::hid;

void VirtualBusTest::SetUp() {
  hid::ensure_fido_init();
  bus_ = std::make_shared<VirtualBus>();
  hid::set_hid_backend(bus_);
}

void VirtualBusTest::TearDown() {
  // Devices are released first, while their keys are still plugged in and the backend is still
  // installed.
  devices_.clear();
  for (const auto& key : bus_->keys()) bus_->unplug(key);
  hid::set_hid_backend(nullptr);
}

std::shared_ptr<VirtualKey> VirtualBusTest::plug(const std::string& profile) {
  auto key = bus_->plug(profile);
  EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error());
  return key.ok() ? *key : nullptr;
}

std::shared_ptr<VirtualKey> VirtualBusTest::plug(Profile profile) {
  auto key = std::make_shared<VirtualKey>(std::move(profile));
  bus_->plug(key);
  return key;
}

std::unique_ptr<CtaphidTestClient> VirtualBusTest::client(const std::shared_ptr<VirtualKey>& key, bool allocate) {
  auto connection = bus_->open(key->path());
  EXPECT_TRUE(connection.ok());
  if (!connection) return nullptr;
  auto c = std::make_unique<CtaphidTestClient>(std::move(*connection));
  if (allocate) {
    auto init = c->init();
    EXPECT_TRUE(init.ok()) << (init.ok() ? "" : init.error());
  }
  return c;
}

fido_dev_t* VirtualBusTest::fido(const std::shared_ptr<VirtualKey>& key) {
  hid::FidoBridgeOptions options;
  options.timeout_ms = 5000;
  const bool published = key->profile().ctap21;
  options.preview = {.bio_enrollment = !published, .credential_management = !published};
  auto device = hid::open_fido_bridge(key->path(), options);
  EXPECT_TRUE(device.ok()) << (device.ok() ? "" : device.error());
  if (!device) return nullptr;
  // devices_ owns the handle. The raw pointer returned here is valid until TearDown clears the
  // vector, so a test must not close it.
  devices_.push_back(std::move(*device));
  return devices_.back().get();
}

}  // namespace virtual_key::testing
