// setPin, changePin, setMinPinLength, forceChangePin and toggleAlwaysUv on the virtual authenticator: the
// texts of every path, what reaches the key (and what must not), the retries a PIN costs and the key's
// settings afterwards. The local refusals are those of libfido2 1.12, the library this build links.
#include <fido.h>
#include <fido/config.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "hid/fido_bridge.h"
#include "model/error_texts.h"
#include "operations/pin_settings.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"
#include "virtual_key/pass_through.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

const EventSink kSink{nullptr, noop_event_sink};
const std::string kPin = virtual_key::kVirtualKeyPin;
constexpr std::uint8_t kCtaphidCbor = 0x10;
constexpr std::uint8_t kGetInfo = 0x04;
constexpr std::uint8_t kClientPin = 0x06;
constexpr std::uint8_t kConfig = 0x0D;

const std::string kSetPin = "PIN の新規設定に失敗しました: ";
const std::string kChangePin = "PIN の変更に失敗しました: ";
const std::string kMinLength = "最小PIN長の設定に失敗しました: ";
const std::string kForce = "次回PIN変更の強制設定に失敗しました: ";
const std::string kAlwaysUv = "常時UV設定の切り替えに失敗しました: ";
const std::string kPinInvalid = "CTAP2_ERR_PIN_INVALID (0x31)";
const std::string kPolicy = "CTAP2_ERR_PIN_POLICY_VIOLATION (0x37)";
const std::string kInvalidArgument = "FIDO_ERR_INVALID_ARGUMENT";

// A CTAP command and its subcommand (-1: none).
using Sent = std::pair<int, int>;
const Sent kKeyAgreement{kClientPin, 0x02};
const Sent kSetPinSent{kClientPin, 0x03};
const Sent kChangePinSent{kClientPin, 0x04};
const Sent kPinToken{kClientPin, 0x05};
const Sent kTokenWithPermissions{kClientPin, 0x09};
const Sent kConfigToggleAlwaysUv{kConfig, 0x02};
const Sent kConfigSetMinPinLength{kConfig, 0x03};

// The CTAP commands the key received over CTAPHID_CBOR, getInfo left out (every open reads it).
std::vector<Sent> sent_after_get_info(const virtual_key::VirtualKey& key) {
  std::vector<Sent> out;
  for (const auto& c : key.command_log()) {
    if (c.transport == kCtaphidCbor && c.command != kGetInfo) out.emplace_back(c.command, c.sub_command.value_or(-1));
  }
  return out;
}

std::vector<virtual_key::Bytes> config_payloads(const virtual_key::VirtualKey& key) {
  std::vector<virtual_key::Bytes> out;
  for (const auto& c : key.command_log()) {
    if (c.transport == kCtaphidCbor && c.command == kConfig) out.push_back(c.payload);
  }
  return out;
}

// Whether the key takes `pin` as its PIN (a getPinToken through libfido2, outside the core).
bool pin_accepted(const virtual_key::VirtualKey& key, const std::string& pin) {
  auto bridge = hid::open_fido_bridge(key.path());
  if (!bridge) return false;
  return fido_dev_set_pin(bridge->get(), pin.c_str(), pin.c_str()) == FIDO_OK;
}

class PinSettings : public testing::VirtualBusTest {
 protected:

  // The key demands a PIN change from now on (as an administrator's forceChangePin would leave it).
  static void demand_pin_change(virtual_key::VirtualKey& key) {
    auto bridge = hid::open_fido_bridge(key.path());
    ASSERT_TRUE(bridge) << bridge.error();
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), kPin.c_str()), FIDO_OK);
    ASSERT_TRUE(key.force_pin_change());
  }
};

struct Case {
  std::string name;
  std::string profile;
  bool forced = false;  // the key demands a PIN change before the request
  ServiceRequest request;
  std::string error;  // empty: the request answers null
  int retries_spent = 0;
  std::vector<Sent> sent;  // besides getInfo
  std::function<void(const virtual_key::VirtualKey&)> check = nullptr;
};

TEST_F(PinSettings, EveryPathOnTheVirtualKeys) {
  const std::vector<Case> cases = {
      // setPin: the PIN as received, blanks included; the key's policy decides.
      {"set", "fido2", false, kind::SetPin{"4321"}, "", 0, {kKeyAgreement, kSetPinSent},
       [](const auto& k) { EXPECT_TRUE(k.pin_set()); }},
      {"set with blanks", "fido2", false, kind::SetPin{" 12 "}, "", 0, {kKeyAgreement, kSetPinSent},
       [](const auto& k) { EXPECT_TRUE(pin_accepted(k, " 12 ")); }},
      {"set too short", "fido2", false, kind::SetPin{"123"}, kSetPin + kPolicy, 0, {kKeyAgreement},
       [](const auto& k) { EXPECT_FALSE(k.pin_set()); }},
      {"set too long", "fido2", false, kind::SetPin{std::string(64, '7')}, kSetPin + kPolicy, 0, {kKeyAgreement},
       [](const auto& k) { EXPECT_FALSE(k.pin_set()); }},
      {"set when one is set", "fido2-pin", false, kind::SetPin{"4321"}, kSetPin + "CTAP2_ERR_NOT_ALLOWED (0x30)", 0,
       {kKeyAgreement, kSetPinSent}},
      // A PIN holding U+0000 would reach the key cut short: refused before the key is opened.
      {"set with NUL", "fido2", false, kind::SetPin{std::string("12\0" "34", 5)},
       std::string(fido::kPinContainsNulText), 0, {}, [](const auto& k) { EXPECT_FALSE(k.pin_set()); }},
      {"change to a PIN with NUL", "fido2-pin", false, kind::ChangePin{kPin, std::string("1234\0" "56", 7)},
       std::string(fido::kPinContainsNulText), 0, {}},
      {"min length with NUL", "fido2-pin", false, kind::SetMinPinLength{std::string("\0", 1), 6},
       std::string(fido::kPinContainsNulText), 0, {}},
      // A forced change never stops setPin or changePin, and the change clears it.
      {"set on forced key", "fido2-pin", true, kind::SetPin{"4321"}, kSetPin + "CTAP2_ERR_NOT_ALLOWED (0x30)", 0,
       {kKeyAgreement, kSetPinSent}},
      {"change", "fido2-pin", false, kind::ChangePin{kPin, "87654321"}, "", 0, {kKeyAgreement, kChangePinSent}},
      {"change on forced key", "fido2-pin", true, kind::ChangePin{kPin, "87654321"}, "", 0,
       {kKeyAgreement, kChangePinSent}, [](const auto& k) { EXPECT_FALSE(k.force_pin_change()); }},
      {"change wrong PIN", "fido2-pin", false, kind::ChangePin{"000000", "87654321"}, kChangePin + kPinInvalid, 1,
       {kKeyAgreement, kChangePinSent}},
      {"change to a short PIN", "fido2-pin", false, kind::ChangePin{kPin, "12"}, kChangePin + kPolicy, 0,
       {kKeyAgreement}},
      // A key older than CTAP 2.1 gets the legacy token and refuses the command it does not know.
      {"always UV on the preview key", "preview", false, kind::ToggleAlwaysUv{kPin},
       kAlwaysUv + "CTAP1_ERR_INVALID_COMMAND (0x01)", 0, {kKeyAgreement, kPinToken, Sent{kConfig, -1}}},
      {"change on the preview key", "preview", false, kind::ChangePin{kPin, "87654321"}, "", 0,
       {kKeyAgreement, kChangePinSent}},
      // setMinPinLength with a PIN: libfido2 and the trimmed FORCE_PIN_CHANGE check.
      {"min length", "fido2-pin", false, kind::SetMinPinLength{kPin, 6}, "", 0,
       {kKeyAgreement, kTokenWithPermissions, kConfigSetMinPinLength},
       [](const auto& k) { EXPECT_EQ(k.min_pin_length(), 6); }},
      {"min length 0 with a PIN", "fido2-pin", false, kind::SetMinPinLength{kPin, 0}, kMinLength + kInvalidArgument, 0,
       {}},
      {"min length wrong PIN", "fido2-pin", false, kind::SetMinPinLength{"000000", 6}, kMinLength + kPinInvalid, 1,
       {kKeyAgreement, kTokenWithPermissions}, [](const auto& k) { EXPECT_EQ(k.min_pin_length(), 4); }},
      {"min length on forced key", "fido2-pin", true, kind::SetMinPinLength{kPin, 6},
       std::string(fido::kForcePinChangeText), 0, {}},
      {"min length blank PIN on forced key", "fido2-pin", true, kind::SetMinPinLength{" ", 6}, kMinLength + kPinInvalid,
       1, {kKeyAgreement, kTokenWithPermissions}},
      // setMinPinLength without a PIN: the core's own message; the key's status is the detail.
      {"min length raw", "fido2", false, kind::SetMinPinLength{std::nullopt, 8}, "", 0, {kConfigSetMinPinLength},
       [](const auto& k) { EXPECT_EQ(k.min_pin_length(), 8); }},
      {"min length raw, empty PIN", "fido2", false, kind::SetMinPinLength{std::string(), 255},
       kMinLength + "response_status err = 0x37 CTAP2_ERR_PIN_POLICY_VIOLATION", 0, {kConfigSetMinPinLength}},
      {"min length raw 0", "fido2", false, kind::SetMinPinLength{std::nullopt, 0},
       kMinLength + "response_status err = 0x37 CTAP2_ERR_PIN_POLICY_VIOLATION", 0, {kConfigSetMinPinLength}},
      {"min length raw, key with PIN", "fido2-pin", false, kind::SetMinPinLength{std::nullopt, 8},
       kMinLength + "response_status err = 0x36 CTAP2_ERR_PIN_REQUIRED", 0, {kConfigSetMinPinLength},
       [](const auto& k) { EXPECT_EQ(k.min_pin_length(), 4); }},
      // forceChangePin and toggleAlwaysUv: the PIN always goes to the library.
      {"force", "fido2-pin", false, kind::ForceChangePin{kPin}, "", 0,
       {kKeyAgreement, kTokenWithPermissions, kConfigSetMinPinLength},
       [](const auto& k) { EXPECT_TRUE(k.force_pin_change()); }},
      {"force empty PIN", "fido2-pin", false, kind::ForceChangePin{""}, kForce + kInvalidArgument, 0, {kKeyAgreement}},
      {"force blank PIN", "fido2-pin", false, kind::ForceChangePin{" "}, kForce + kPinInvalid, 1,
       {kKeyAgreement, kTokenWithPermissions}, [](const auto& k) { EXPECT_FALSE(k.force_pin_change()); }},
      {"force on forced key", "fido2-pin", true, kind::ForceChangePin{" " + kPin},
       std::string(fido::kForcePinChangeText), 0, {}},
      {"always UV", "fido2-pin", false, kind::ToggleAlwaysUv{kPin}, "", 0,
       {kKeyAgreement, kTokenWithPermissions, kConfigToggleAlwaysUv},
       [](const auto& k) { EXPECT_TRUE(k.always_uv()); }},
      {"always UV empty PIN", "fido2-pin", false, kind::ToggleAlwaysUv{""}, kAlwaysUv + kInvalidArgument, 0,
       {kKeyAgreement}, [](const auto& k) { EXPECT_FALSE(k.always_uv()); }},
      {"always UV wrong PIN", "fido2-pin", false, kind::ToggleAlwaysUv{"000000"}, kAlwaysUv + kPinInvalid, 1,
       {kKeyAgreement, kTokenWithPermissions}, [](const auto& k) { EXPECT_FALSE(k.always_uv()); }},
      {"always UV on forced key", "fido2-pin", true, kind::ToggleAlwaysUv{kPin}, std::string(fido::kForcePinChangeText),
       0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = plug_selected(c.profile);
    if (c.forced) demand_pin_change(*key);
    key->clear_command_log();
    const int retries = key->pin_retries();

    auto result = run(c.request);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, Json(nullptr));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(retries - key->pin_retries(), c.retries_spent);
    EXPECT_EQ(sent_after_get_info(*key), c.sent);
    if (c.check) c.check(*key);
    // HID_LOCK is free once the request returns.
    ASSERT_TRUE(fido::HID_LOCK.try_lock());
    fido::HID_LOCK.unlock();
    bus_->unplug(key);
  }
}

// Without a PIN the key receives exactly the core's message on a channel of its own, and no PIN exchange.
TEST_F(PinSettings, TheMinimumLengthWithoutAPinIsSentAsTheseBytes) {
  const std::vector<std::pair<std::uint8_t, virtual_key::Bytes>> cases = {
      {8, {0x0D, 0xA2, 0x01, 0x03, 0x02, 0xA1, 0x01, 0x08}},
      {23, {0x0D, 0xA2, 0x01, 0x03, 0x02, 0xA1, 0x01, 0x17}},
      {24, {0x0D, 0xA2, 0x01, 0x03, 0x02, 0xA1, 0x01, 0x18, 0x18}},
      {63, {0x0D, 0xA2, 0x01, 0x03, 0x02, 0xA1, 0x01, 0x18, 0x3F}},
  };
  for (const auto& [length, bytes] : cases) {
    SCOPED_TRACE(int{length});
    EXPECT_EQ(fido::encode_set_min_pin_length(length), bytes);
    auto key = plug_selected("fido2");
    key->clear_command_log();
    auto result = run(kind::SetMinPinLength{std::nullopt, length});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(config_payloads(*key), std::vector<virtual_key::Bytes>{bytes});
    EXPECT_EQ(sent_after_get_info(*key), std::vector<Sent>{kConfigSetMinPinLength});
    EXPECT_EQ(key->min_pin_length(), length);
    bus_->unplug(key);
  }
}

// A status the failure rules never look for by name still carries its code.
TEST_F(PinSettings, TheRawPathReportsTheKeysStatus) {
  auto key = plug_selected("fido2");
  key->fail_next(kConfig, 0x7F);
  auto result = run(kind::SetMinPinLength{std::nullopt, 6});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "最小PIN長の設定に失敗しました: response_status err = 0x7F");
  EXPECT_EQ(key->min_pin_length(), 4);
}

TEST_F(PinSettings, AlwaysUvFlipsEachTimeAndAForcedChangeIsClearedByChangePin) {
  auto key = plug_selected("fido2-pin");
  for (const bool expected : {true, false}) {
    auto toggled = run(kind::ToggleAlwaysUv{kPin});
    ASSERT_TRUE(toggled) << toggled.error();
    EXPECT_EQ(key->always_uv(), expected);
  }
  ASSERT_TRUE(run(kind::ForceChangePin{kPin}));
  ASSERT_TRUE(key->force_pin_change());
  // Refused while forced, without a PIN exchange; the new PIN lifts the demand.
  ASSERT_FALSE(run(kind::ToggleAlwaysUv{kPin}));
  auto changed = run(kind::ChangePin{kPin, "24681357"});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_FALSE(key->force_pin_change());
  auto toggled = run(kind::ToggleAlwaysUv{"24681357"});
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_TRUE(key->always_uv());
}

// Each wrong PIN costs one retry; the right one restores the counter. (A third wrong PIN in a row would
// block PIN use until the key is plugged in again.)
TEST_F(PinSettings, RetriesFallWithEachWrongPinAndComeBackWithTheRightOne) {
  auto key = plug_selected("fido2-pin");
  const int full = key->pin_retries();
  const std::vector<ServiceRequest> wrong = {kind::ChangePin{"111111", "22222222"}, kind::SetMinPinLength{"111111", 5}};
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    ASSERT_FALSE(run(wrong[i])) << operation_name(wrong[i]);
    EXPECT_EQ(key->pin_retries(), full - static_cast<int>(i) - 1) << operation_name(wrong[i]);
  }
  auto retries = run(kind::GetPinRetries{});
  ASSERT_TRUE(retries) << retries.error();
  EXPECT_EQ(*retries, Json(full - static_cast<int>(wrong.size())));
  auto toggled = run(kind::ToggleAlwaysUv{kPin});
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_EQ(key->pin_retries(), full);
}

TEST_F(PinSettings, OpenFailuresAreReturnedUnchanged) {
  const std::vector<ServiceRequest> requests = {kind::SetPin{"4321"},           kind::ChangePin{kPin, "87654321"},
                                                kind::SetMinPinLength{kPin, 6}, kind::SetMinPinLength{std::nullopt, 6},
                                                kind::ForceChangePin{kPin},     kind::ToggleAlwaysUv{kPin}};
  for (const auto& request : requests) {
    auto none = run(request);
    ASSERT_FALSE(none) << operation_name(request);
    EXPECT_EQ(none.error(), fido::kNoDeviceText) << operation_name(request);
  }
  auto other = plug("fido2");
  auto selected = plug_selected("fido2-pin");
  bus_->unplug(selected);
  for (const auto& request : requests) {
    auto gone = run(request);
    ASSERT_FALSE(gone) << operation_name(request);
    EXPECT_EQ(gone.error(), fido::kSelectedDeviceGoneText) << operation_name(request);
  }
  EXPECT_TRUE(sent_after_get_info(*other).empty());
}

// The lock is given back on the way out of every path, so a request waiting on another thread goes ahead
// at once.
TEST_F(PinSettings, AnotherThreadsRequestCompletesAtOnce) {
  auto key = plug_selected("fido2-pin");
  const std::vector<ServiceRequest> requests = {kind::ToggleAlwaysUv{kPin}, kind::ToggleAlwaysUv{"000000"},
                                                kind::SetMinPinLength{std::nullopt, 6}, kind::SetPin{"4321"}};
  for (const auto& request : requests) {
    (void)run(request);
    auto other = std::async(std::launch::async, [this] { return run(kind::GetPinRetries{}); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << operation_name(request);
    EXPECT_TRUE(other.get()) << operation_name(request);
  }
}

// Hands the bus's reports through until authenticatorConfig is written; from then on the key stays silent,
// as one that lost the request would.
class SilentAfterConfig : public virtual_key::PassThroughConnection {
 public:
  using PassThroughConnection::PassThroughConnection;
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    if (virtual_key::starts_cbor_command(report, kConfig)) silent_ = true;
    return PassThroughConnection::write(report);
  }
  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    if (!silent_) return PassThroughConnection::read(buffer, timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 100)));
    return std::size_t{0};
  }

 private:
  bool silent_ = false;
};

// The library calls wait no longer than the budget of touch-free exchanges (15 s, not the 40 s of a touch
// wait) for a key that went silent.
TEST_F(PinSettings, ASilentKeyIsGivenUpAfterTheTouchFreeBudget) {
  auto key = plug_selected("fido2-pin");
  hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(
      bus_, [](auto opened) { return std::make_unique<SilentAfterConfig>(std::move(opened)); }));
  auto result = run(kind::ToggleAlwaysUv{kPin});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind(kAlwaysUv, 0), 0u) << result.error();
  EXPECT_NE(result.error().find("15 秒"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace qxv_fido_core
