// authenticatorConfig and authenticatorReset on the virtual key through libfido2.
#include <fido/config.h>
#include <gtest/gtest.h>

#include "corvyn/clock.h"
#include "fido_calls.h"
#include "fixture.h"
#include "virtual_key/command_context.h"

namespace virtual_key::testing {
namespace {

using namespace std::chrono_literals;

class ConfigResetTest : public VirtualBusTest {
 protected:
  // The process clock is global, so a manual clock left in place would also stop time for later
  // tests. The base class is torn down first, while the test's clock is still set.
  void TearDown() override {
    VirtualBusTest::TearDown();
    corvyn::set_process_clock(nullptr);
  }
};

// A snapshot of the key's getInfo reply, taken on construction. It does not follow later changes,
// which is why the tests build a new one after each step.
struct Info {
  fido_cbor_info_t* p = fido_cbor_info_new();
  explicit Info(fido_dev_t* dev) { EXPECT_EQ(fido_dev_get_cbor_info(dev, p), FIDO_OK); }
  ~Info() { fido_cbor_info_free(&p); }
  // An option the key does not list gives nullopt, which is not the same as one listed as false.
  // Names and values are parallel arrays, so one index serves both.
  std::optional<bool> option(const std::string& name) const {
    for (size_t i = 0; i < fido_cbor_info_options_len(p); ++i)
      if (name == fido_cbor_info_options_name_ptr(p)[i]) return fido_cbor_info_options_value_ptr(p)[i];
    return std::nullopt;
  }
};

// The call flips the setting instead of setting it, so the second successful one turns it off
// again. The attempt with the wrong PIN must not flip it, or the states below would be reversed.
TEST_F(ConfigResetTest, ToggleAlwaysUvChangesGetInfoAndWhatMakeCredentialNeeds) {
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(fido_dev_toggle_always_uv(dev, "000000"), FIDO_ERR_PIN_INVALID);
  ASSERT_EQ(fido_dev_toggle_always_uv(dev, kVirtualKeyPin), FIDO_OK);
  EXPECT_TRUE(key->always_uv());
  EXPECT_EQ(Info(dev).option("alwaysUv"), true);
  // The two options move together: while verification is always required, the key cannot offer
  // credentials without it.
  EXPECT_EQ(Info(dev).option("makeCredUvNotRqd"), false);
  EXPECT_EQ(make_credential(dev, {}).second, FIDO_ERR_PIN_REQUIRED) << "no credential without verification";
  EXPECT_EQ(make_credential(dev, {.pin = kVirtualKeyPin}).second, FIDO_OK);
  ASSERT_EQ(fido_dev_toggle_always_uv(dev, kVirtualKeyPin), FIDO_OK);
  EXPECT_EQ(Info(dev).option("alwaysUv"), false);
  EXPECT_EQ(make_credential(dev, {}).second, FIDO_OK);
}

// A change of PIN can become due in two ways: by an explicit command, or because the minimum
// length rises above that of the current PIN.
TEST_F(ConfigResetTest, MinimumPinLengthAndForcedChange) {
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(fido_dev_set_pin_minlen(dev, 6, kVirtualKeyPin), FIDO_OK);
  // The temporary Info lives until the end of the full statement, so its pointer is still valid
  // inside the call.
  EXPECT_EQ(fido_cbor_info_minpinlen(Info(dev).p), 6u);
  EXPECT_FALSE(fido_cbor_info_new_pin_required(Info(dev).p)) << "the six-digit PIN is long enough";
  EXPECT_EQ(fido_dev_set_pin_minlen(dev, 5, kVirtualKeyPin), FIDO_ERR_PIN_POLICY_VIOLATION) << "never shorter";

  ASSERT_EQ(fido_dev_force_pin_change(dev, kVirtualKeyPin), FIDO_OK);
  EXPECT_TRUE(fido_cbor_info_new_pin_required(Info(dev).p));
  EXPECT_TRUE(key->force_pin_change());
  EXPECT_EQ(make_credential(dev, {.pin = kVirtualKeyPin}).second, FIDO_ERR_PIN_POLICY_VIOLATION)
      << "no token until the PIN is changed";
  // The PIN given is right, so the refusal is about the new one being equal to the old.
  EXPECT_EQ(fido_dev_set_pin(dev, kVirtualKeyPin, kVirtualKeyPin), FIDO_ERR_PIN_POLICY_VIOLATION)
      << "the same PIN again is no change";
  EXPECT_EQ(fido_dev_set_pin(dev, "1234567", kVirtualKeyPin), FIDO_OK);
  EXPECT_FALSE(fido_cbor_info_new_pin_required(Info(dev).p));
  EXPECT_EQ(make_credential(dev, {.pin = "1234567"}).second, FIDO_OK);

  // Raising the minimum from 6 to 8 leaves the seven-digit PIN in place but marks it for change.
  // The new PIN is held to the new minimum, so "1234" is refused.
  ASSERT_EQ(fido_dev_set_pin_minlen(dev, 8, "1234567"), FIDO_OK);
  EXPECT_TRUE(fido_cbor_info_new_pin_required(Info(dev).p)) << "a seven-digit PIN is now too short";
  EXPECT_EQ(fido_dev_set_pin(dev, "1234", "1234567"), FIDO_ERR_PIN_POLICY_VIOLATION);
}

TEST_F(ConfigResetTest, WithoutAPinConfigNeedsNoTokenAndAForcedChangeIsRefused) {
  auto key = plug("fido2");
  auto raw = client(key);
  // 0D A2 01 03 02 A1 01 06: setMinPINLength 6, no token.
  auto set = raw->transact(ctaphid::kCbor, Bytes{0x0D, 0xA2, 0x01, 0x03, 0x02, 0xA1, 0x01, 0x06});
  ASSERT_TRUE(set.ok());
  // On success the reply is the status byte alone, with no CBOR after it.
  EXPECT_EQ(set->payload, Bytes{0x00});
  EXPECT_EQ(key->min_pin_length(), 6);
  // Parameter 3 asks for a forced PIN change, which makes no sense while there is no PIN to
  // change.
  EXPECT_EQ(raw->ctap(0x0D, Cbor::map({{1, 3}, {2, Cbor::map({{3, true}})}}))->status, kCtapPinNotSet);
  auto pin_key = plug("fido2-pin");
  auto pin_raw = client(pin_key);
  // The same length request as above, but this key has a PIN, so a token is now required.
  EXPECT_EQ(pin_raw->ctap(0x0D, Cbor::map({{1, 3}, {2, Cbor::map({{1, 6}})}}))->status, kCtapPuatRequired);
}

// Checks the two conditions of a reset apart: first too late, then in time but denied, and last in
// time with a touch.
TEST_F(ConfigResetTest, ResetWorksInsideThePowerUpWindowAfterATouchOnly) {
  auto clock = std::make_shared<corvyn::ManualClock>();
  // Set before the key is plugged in, so that its power-up time is taken from this clock. Time
  // then moves only through advance(), and the test does not have to wait.
  corvyn::set_process_clock(clock);
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(make_credential(dev, {.rk = true, .pin = kVirtualKeyPin}).second, FIDO_OK);

  clock->advance(11s);
  EXPECT_EQ(fido_dev_reset(dev), FIDO_ERR_NOT_ALLOWED) << "too long since the key was plugged in";
  EXPECT_TRUE(key->pin_set());

  // Plugging in again starts a new window; 5 seconds fall inside it, where 11 did not.
  bus_->replug(key);
  dev = fido(key);
  ASSERT_NE(dev, nullptr);
  clock->advance(5s);
  // Being in time is not enough: the denied touch must leave the PIN in place.
  key->queue_user(UserScript::deny());
  EXPECT_EQ(fido_dev_reset(dev), FIDO_ERR_OPERATION_DENIED);
  EXPECT_TRUE(key->pin_set());
  key->queue_user(UserScript::touch_after(2));
  ASSERT_EQ(fido_dev_reset(dev), FIDO_OK);
  EXPECT_FALSE(key->pin_set());
  // The resident credential made at the start is gone along with the PIN.
  EXPECT_EQ(key->resident_credential_count(), 0u);
  EXPECT_EQ(Info(dev).option("clientPin"), false);
  EXPECT_EQ(key->pin_retries(), 8);
}

}  // namespace
}  // namespace virtual_key::testing
