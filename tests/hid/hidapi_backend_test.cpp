/*
 * Runs the hidapi backend on whatever machine builds it, so no key is needed: listing may find
 * nothing but must succeed, and a failed open must come back as a result with text.
 */
#include <gtest/gtest.h>

#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::hid {
namespace {

TEST(HidapiBackend, EnumeratesWithoutErrorOnAnyMachine) {
  auto backend = make_hidapi_backend();
  auto devices = backend->enumerate();
  ASSERT_TRUE(devices.ok()) << devices.error();
  for (const auto& d : *devices) EXPECT_FALSE(d.path.empty());
}

TEST(HidapiBackend, OpeningAMissingPathFailsWithText) {
  auto backend = make_hidapi_backend();
  auto connection = backend->open("/dev/hidraw-that-does-not-exist");
  ASSERT_FALSE(connection.ok());
  EXPECT_FALSE(connection.error().empty());
}

}  // namespace
}  // namespace qxv_fido_core::hid
