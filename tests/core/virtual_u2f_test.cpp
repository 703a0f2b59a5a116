// U2F messages against the virtual authenticator's U2F side.
#include <gtest/gtest.h>

#include "transport/open_raw.h"
#include "transport/u2f.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core::fido {
namespace {

class VirtualU2f : public testing::VirtualBusTest {};

// The two parameters differ in their second byte only, so a comparison that stopped after the
// first would confuse them.
const U2fParameter kApplication{0x5A, 0x01};
const U2fParameter kOtherApplication{0x5A, 0x02};

std::size_t u2f_messages(const virtual_key::VirtualKey& key) {
  std::size_t n = 0;
  for (const auto& command : key.command_log()) n += command.transport == 0x03;
  return n;
}

TEST_F(VirtualU2f, RegisteredHandlesAreRecognisedForTheirApplicationOnly) {
  // The second profile shows that a FIDO2 key answers U2F messages in the same way.
  for (const char* profile : {"u2f", "fido2"}) {
    auto key = plug(profile);
    fido::SELECTED_DEVICE.set(key->path());
    auto channel = open_raw_device();
    ASSERT_TRUE(channel) << channel.error();

    auto version = u2f_get_version(*channel);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, "U2F_V2");

    auto handle = u2f_register_throwaway(*channel, kApplication);
    ASSERT_TRUE(handle) << profile << ": " << handle.error();
    EXPECT_FALSE(handle->empty());

    // The star reads the answer itself: an unknown handle is a successful call that yields false,
    // not an error.
    EXPECT_TRUE(*u2f_check_key_handle(*channel, kApplication, *handle)) << profile;
    EXPECT_FALSE(*u2f_check_key_handle(*channel, kOtherApplication, *handle)) << profile;
    Bytes foreign = *handle;
    // Flipping all bits of one byte is certain to change it and keeps the length, so the handle is
    // refused for its content.
    foreign[0] ^= 0xFF;
    EXPECT_FALSE(*u2f_check_key_handle(*channel, kApplication, foreign)) << profile;

    auto signed_in = u2f_authenticate_enforce(*channel, kApplication, *handle);
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_TRUE(*signed_in);
    EXPECT_FALSE(*u2f_authenticate_enforce(*channel, kApplication, foreign));
    bus_->unplug(key);
  }
}

TEST_F(VirtualU2f, RegistrationWaitsForTheTouch) {
  auto key = plug("u2f");
  key->set_user(virtual_key::UserScript::touch_after(3));
  auto channel = open_raw_device();
  ASSERT_TRUE(channel) << channel.error();
  auto handle = u2f_register_throwaway(*channel, kApplication);
  ASSERT_TRUE(handle) << handle.error();
  // Three answers come without a touch and the next one succeeds, so the registration has to be
  // sent at least four times.
  EXPECT_GE(u2f_messages(*key), 4u);
}

TEST_F(VirtualU2f, AnOverlongKeyHandleNeverReachesTheKey) {
  auto key = plug("u2f");
  auto channel = open_raw_device();
  ASSERT_TRUE(channel) << channel.error();
  const Bytes handle(300, 0x33);
  auto known = u2f_check_key_handle(*channel, kApplication, handle);
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(), "U2F の Key Handle が長すぎます (300 バイト、上限は 255 バイト)。");
  // The length is checked before anything is sent, so the key sees no message at all for the 300
  // bytes.
  EXPECT_EQ(u2f_messages(*key), 0u);
}

}  // namespace
}  // namespace qxv_fido_core::fido
