#pragma once
// A virtual bus installed as the process-wide HID backend, keys plugged into it, and ways to talk to them:
// a raw CTAPHID client and a libfido2 device opened over the same HidConnection seam.
#include <fido.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  // libfido2 opened on `key` through the HID seam (5 s timeout); null on failure (the test has failed).
  fido_dev_t* fido(const std::shared_ptr<VirtualKey>& key);

  std::shared_ptr<VirtualBus> bus_;

 private:
  std::vector<fido_dev_t*> devices_;
};

// libfido2's HID I/O over the process-wide HidBackend.
const fido_dev_io_t& hid_backend_fido_io();

}  // namespace virtual_key::testing
