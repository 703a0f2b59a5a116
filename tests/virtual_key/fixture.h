#pragma once
// A virtual bus installed as the process-wide HID backend, keys plugged into it, and ways to talk to them:
// a raw CTAPHID client and a libfido2 device opened over the same HidConnection seam.
#include <fido.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hid/fido_bridge.h"
#include "virtual_key/ctaphid_test_client.h"
#include "virtual_key/virtual_bus.h"
#include "virtual_key/virtual_key.h"

namespace virtual_key::testing {

class VirtualBusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<VirtualKey> plug(const std::string& profile);
  std::shared_ptr<VirtualKey> plug(Profile profile);
  // A raw client on `key` with a channel already allocated.
  std::unique_ptr<CtaphidTestClient> client(const std::shared_ptr<VirtualKey>& key, bool allocate = true);
  // libfido2 opened on `key` through the product's bridge over the HID seam (5 s timeout), with the
  // management command bytes the key's profile knows; null on failure (the test has failed).
  fido_dev_t* fido(const std::shared_ptr<VirtualKey>& key);

  std::shared_ptr<VirtualBus> bus_;

 private:
  std::vector<qxv_fido_core::hid::FidoDevice> devices_;
};

}  // namespace virtual_key::testing
