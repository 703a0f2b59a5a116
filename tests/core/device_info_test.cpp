// getDeviceInfo, probeIsU2fOnly and getPinRetries on the virtual authenticator's profiles, and what the
// library opening learns from getInfo.
#include <fido/config.h>
#include <gtest/gtest.h>

#include "transport/fido_key.h"
#include "model/pin.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

// The sink discards events and ignores its context, so a null context is fine for requests whose
// events do not matter.
const EventSink kSink{nullptr, noop_event_sink};

// The fixture adds nothing of its own; plug, run and bus_ come from the virtual bus base class.
class DeviceInfo : public testing::VirtualBusTest {
 protected:
};

TEST_F(DeviceInfo, DescribesEachProfileWithAll28Members) {
  // In these CTAP2 descriptions the CTAPHID version, device version and capability flags are null;
  // the U2F-only tests below show them filled from INIT. pinRetries is 8 even where hasPin is
  // false, while uvRetries is a number only for the two profiles that support bio.
  const struct {
    const char* profile;
    const char* golden;
  } cases[] = {
      {"fido2", R"({"connected":true,"productName":"Corvyn Virtual FIDO2","vid":4617,"pid":61697,"protocol":"ctap2",
        "supportsCtap2":true,"supportsU2f":true,"u2fVersion":null,"ctaphidProtocolVersion":null,"deviceVersion":null,
        "capabilityFlags":null,"versions":["U2F_V2","FIDO_2_0","FIDO_2_1"],"aaguid":"c07f1710-5a6e-4b11-9e1a-3c22410d0001",
        "hasPin":false,"pinRetries":8,"uvRetries":null,"supportsBio":false,"supportsCredMgmt":true,
        "supportsResidentKey":true,"supportsUserPresence":true,"supportsUserVerification":false,"maxMsgSize":1200,
        "extensions":["credProtect","hmac-secret"],"minPinLength":4,"forcePinChange":false,"alwaysUv":false,
        "supportsAuthnrCfg":true,"supportsSetMinPinLength":true})"},
      {"fido2-pin", R"({"connected":true,"productName":"Corvyn Virtual FIDO2 PIN","vid":4617,"pid":61698,
        "protocol":"ctap2","supportsCtap2":true,"supportsU2f":true,"u2fVersion":null,"ctaphidProtocolVersion":null,
        "deviceVersion":null,"capabilityFlags":null,"versions":["U2F_V2","FIDO_2_0","FIDO_2_1"],
        "aaguid":"c07f1710-5a6e-4b11-9e1a-3c22410d0002","hasPin":true,"pinRetries":8,"uvRetries":null,
        "supportsBio":false,"supportsCredMgmt":true,"supportsResidentKey":true,"supportsUserPresence":true,
        "supportsUserVerification":false,"maxMsgSize":1200,"extensions":["credProtect","hmac-secret"],
        "minPinLength":4,"forcePinChange":false,"alwaysUv":false,"supportsAuthnrCfg":true,
        "supportsSetMinPinLength":true})"},
      // No finger enrolled: "bioEnroll" is false and "uv" false, yet the sensor counts.
      {"bio", R"({"connected":true,"productName":"Corvyn Virtual Bio","vid":4617,"pid":61699,"protocol":"ctap2",
        "supportsCtap2":true,"supportsU2f":true,"u2fVersion":null,"ctaphidProtocolVersion":null,"deviceVersion":null,
        "capabilityFlags":null,"versions":["U2F_V2","FIDO_2_0","FIDO_2_1"],"aaguid":"c07f1710-5a6e-4b11-9e1a-3c22410d0003",
        "hasPin":true,"pinRetries":8,"uvRetries":8,"supportsBio":true,"supportsCredMgmt":true,
        "supportsResidentKey":true,"supportsUserPresence":true,"supportsUserVerification":false,"maxMsgSize":1200,
        "extensions":["credProtect","hmac-secret"],"minPinLength":4,"forcePinChange":false,"alwaysUv":false,
        "supportsAuthnrCfg":true,"supportsSetMinPinLength":true})"},
      // A pre-2.1 key without authnrCfg: no minimum PIN length, no forcePINChange, no alwaysUv.
      {"preview", R"({"connected":true,"productName":"Corvyn Virtual Preview","vid":4617,"pid":61701,
        "protocol":"ctap2","supportsCtap2":true,"supportsU2f":true,"u2fVersion":null,"ctaphidProtocolVersion":null,
        "deviceVersion":null,"capabilityFlags":null,"versions":["U2F_V2","FIDO_2_0","FIDO_2_1_PRE"],
        "aaguid":"c07f1710-5a6e-4b11-9e1a-3c22410d0005","hasPin":true,"pinRetries":8,"uvRetries":8,
        "supportsBio":true,"supportsCredMgmt":true,"supportsResidentKey":true,"supportsUserPresence":true,
        "supportsUserVerification":false,"maxMsgSize":1200,"extensions":["credProtect","hmac-secret"],
        "minPinLength":null,"forcePinChange":null,"alwaysUv":null,"supportsAuthnrCfg":false,
        "supportsSetMinPinLength":false})"},
  };
  for (const auto& c : cases) {
    auto key = plug(c.profile);
    // The selection is global and still names the previous case's key, so it has to be set anew
    // after each plug.
    fido::SELECTED_DEVICE.set(key->path());
    auto info = run(kind::GetDeviceInfo{});
    ASSERT_TRUE(info) << c.profile << ": " << info.error();
    EXPECT_EQ(info->size(), 28u);
    // Parsing and dumping the golden text removes the line breaks and indentation of the raw
    // string, leaving a comparison of names and values.
    EXPECT_EQ(info->dump(), Json::parse(c.golden).dump()) << c.profile;
    // Each case leaves the bus empty, so that the next one meets only its own key.
    bus_->unplug(key);
  }
}

// A failing version request does not fail the description. The protocol is still "u2f" and the
// INIT values stay, but supportsU2f becomes false, u2fVersion null and versions empty.
TEST_F(DeviceInfo, AU2fOnlyKeyWhoseVersionFailsIsDescribedFromInitAlone) {
  auto profile = virtual_key::profile_by_name("u2f");
  profile->u2f = false;  // answers CTAPHID_MSG with an error
  plug(*profile);
  auto info = run(kind::GetDeviceInfo{});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(),
            Json::parse(R"({"connected":true,"productName":"Corvyn Virtual U2F","vid":4617,"pid":61700,"protocol":"u2f",
        "supportsCtap2":false,"supportsU2f":false,"u2fVersion":null,"ctaphidProtocolVersion":2,"deviceVersion":"5.4.3",
        "capabilityFlags":1,"versions":[],"aaguid":"","hasPin":false,"pinRetries":null,"uvRetries":null,
        "supportsBio":false,"supportsCredMgmt":false,"supportsResidentKey":false,"supportsUserPresence":true,
        "supportsUserVerification":false,"maxMsgSize":null,"extensions":[],"minPinLength":null,"forcePinChange":null,
        "alwaysUv":null,"supportsAuthnrCfg":false,"supportsSetMinPinLength":false})")
                .dump());
}

// Compared with the failing version request above, just three members change: supportsU2f,
// u2fVersion and versions. The empty aaguid and the null retry counts remain, as there is no
// getInfo reply to take them from.
TEST_F(DeviceInfo, AU2fOnlyKeyIsDescribedFromInitAndU2fVersion) {
  plug("u2f");
  auto info = run(kind::GetDeviceInfo{});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(),
            Json::parse(R"({"connected":true,"productName":"Corvyn Virtual U2F","vid":4617,"pid":61700,"protocol":"u2f",
        "supportsCtap2":false,"supportsU2f":true,"u2fVersion":"U2F_V2","ctaphidProtocolVersion":2,"deviceVersion":"5.4.3",
        "capabilityFlags":1,"versions":["U2F_V2"],"aaguid":"","hasPin":false,"pinRetries":null,"uvRetries":null,
        "supportsBio":false,"supportsCredMgmt":false,"supportsResidentKey":false,"supportsUserPresence":true,
        "supportsUserVerification":false,"maxMsgSize":null,"extensions":[],"minPinLength":null,"forcePinChange":null,
        "alwaysUv":null,"supportsAuthnrCfg":false,"supportsSetMinPinLength":false})")
                .dump());
}

TEST_F(DeviceInfo, AU2fOnlyKeyThatTakesNoMessagesGivesTheLibraryError) {
  auto profile = virtual_key::profile_by_name("u2f");
  // This capability bit says that the key does not implement CTAPHID_MSG, so the U2F version
  // cannot be asked for and the whole request fails, unlike the case where the key takes the
  // message and answers with an error.
  profile->ctaphid_capabilities = 0x08;  // NMSG
  auto key = plug(*profile);
  auto info = run(kind::GetDeviceInfo{});
  ASSERT_FALSE(info);
  for (const auto& command : key->command_log()) EXPECT_NE(command.transport, 0x03);  // no U2F message was sent
}

TEST_F(DeviceInfo, DerivedValuesOfUnusualKeys) {
  auto profile = virtual_key::profile_by_name("fido2");
  profile->initial_min_pin_length = 0;  // a 2.1 key reporting no minimum
  profile->aaguid = {};
  auto key = plug(*profile);
  auto info = run(kind::GetDeviceInfo{});
  ASSERT_TRUE(info) << info.error();
  // A reported minimum of 0 is replaced by 4, the CTAP 2.1 default.
  EXPECT_EQ((*info)["minPinLength"], 4);
  // Support follows from the presence of the option, so the zero minimum must not turn it off.
  EXPECT_EQ((*info)["supportsSetMinPinLength"], true);  // the option itself is there
  // An all-zero AAGUID from a CTAP2 key is still written out in full; the empty string is what the
  // U2F-only descriptions have.
  EXPECT_EQ((*info)["aaguid"], "00000000-0000-0000-0000-000000000000");
}

TEST_F(DeviceInfo, GetInfoFailingOnACtap2KeyGivesTheGetInfoTextNotAU2fDescription) {
  auto key = plug("fido2");
  // Each call makes one getInfo fail. Opening the key can use up two, one asked by libfido2 and
  // one by the open itself, so the third covers a further attempt. With fewer, a later getInfo
  // could succeed and the error text would never appear.
  for (int i = 0; i < 3; ++i) key->fail_next(0x04, 0x7F);
  auto info = run(kind::GetDeviceInfo{});
  ASSERT_FALSE(info);
  // rfind with position 0 tests for a prefix. The rest of the text is left open, apart from the
  // status code that the next check looks for.
  EXPECT_EQ(info.error().rfind("キー情報 (getInfo) の取得に失敗しました: ", 0), 0u) << info.error();
  EXPECT_NE(info.error().find("0x7F"), std::string::npos) << info.error();
}

TEST_F(DeviceInfo, WithoutAKeyEveryKindSaysSo) {
  // The requests have different result types, yet each must fail with the same text when the bus
  // is empty. That includes the probe, which must not answer false for a key that is not there.
  for (const ServiceRequest& request : {ServiceRequest(kind::GetDeviceInfo{}), ServiceRequest(kind::ProbeIsU2fOnly{}),
                                        ServiceRequest(kind::GetPinRetries{})}) {
    auto result = run(request);
    ASSERT_FALSE(result) << operation_name(request);
    EXPECT_EQ(result.error(), "FIDO セキュリティキーが接続されていません。") << operation_name(request);
  }
}

TEST_F(DeviceInfo, U2fProbeAndPinRetries) {
  // For the U2F-only key the retry count is a successful null, not an error, so a caller has to
  // handle both null and a number. The key without a PIN still reports 8.
  const struct {
    const char* profile;
    bool u2f_only;
    Json retries;
  } cases[] = {{"fido2", false, 8}, {"fido2-pin", false, 8}, {"u2f", true, nullptr}, {"preview", false, 8}};
  for (const auto& c : cases) {
    auto key = plug(c.profile);
    fido::SELECTED_DEVICE.set(key->path());
    auto u2f_only = run(kind::ProbeIsU2fOnly{});
    ASSERT_TRUE(u2f_only) << c.profile << ": " << u2f_only.error();
    EXPECT_EQ(*u2f_only, c.u2f_only) << c.profile;
    auto retries = run(kind::GetPinRetries{});
    ASSERT_TRUE(retries) << c.profile << ": " << retries.error();
    EXPECT_EQ(*retries, c.retries) << c.profile;
    bus_->unplug(key);
  }
}

TEST_F(DeviceInfo, LibraryOpeningSetsThePreviewSwitchesFromTheVersions) {
  // FIDO_2_1 among the versions turns both preview switches off, while FIDO_2_1_PRE without it
  // turns them on.
  const struct {
    const char* profile;
    bool preview;
  } cases[] = {{"fido2", false}, {"preview", true}};
  for (const auto& c : cases) {
    auto key = plug(c.profile);
    fido::SELECTED_DEVICE.set(key->path());
    auto opened = fido::open_fido_device();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->preview_switches().bio_enrollment, c.preview) << c.profile;
    EXPECT_EQ(opened->preview_switches().credential_management, c.preview) << c.profile;
    EXPECT_FALSE(opened->force_pin_change);
    EXPECT_EQ(opened->target.path, key->path());
    EXPECT_GT(opened->device.timeout_ms(), 0);  // libfido2 never waits without limit
    EXPECT_FALSE(fido::HID_LOCK.try_lock());  // held by the handle
    // Assigning an error destroys the open handle, which releases HID_LOCK. The try_lock after it
    // proves the release, and the test must then unlock again or the next opening could not take
    // the lock.
    opened = corvyn::make_error("closed");
    ASSERT_TRUE(fido::HID_LOCK.try_lock());
    fido::HID_LOCK.unlock();
    bus_->unplug(key);
  }
  // getInfo failing after the open: opened all the same, switches as configured, no forced change.
  auto key = plug("fido2");
  fido::SELECTED_DEVICE.set(key->path());
  // One failure is for the getInfo libfido2 asks while opening, the other for the open's own. With
  // a single failure the second request would succeed and info would be filled, as the test of one
  // opening shows.
  for (int i = 0; i < 2; ++i) key->fail_next(0x04, 0x7F);
  auto opened = fido::open_fido_device();
  ASSERT_TRUE(opened) << opened.error();
  // With a readable getInfo this same profile gives false for both switches, so true here shows
  // that the versions played no part.
  EXPECT_TRUE(opened->preview_switches().bio_enrollment);
  EXPECT_TRUE(opened->preview_switches().credential_management);
  EXPECT_FALSE(opened->force_pin_change);
  EXPECT_FALSE(opened->info);
}

// libfido2 asks getInfo while opening; the open's own getInfo straight after is answered from that reply, so
// one opening costs the key one getInfo. A getInfo after any other request goes to the key again.
TEST_F(DeviceInfo, OneOpeningAsksTheKeyForGetInfoOnce) {
  auto key = plug("fido2");
  fido::SELECTED_DEVICE.set(key->path());
  key->clear_command_log();
  // The full description is built from one getInfo, although the request opens the key and then
  // reads its details.
  ASSERT_TRUE(run(kind::GetDeviceInfo{}));
  EXPECT_EQ(key->count_commands(0x04), 1u);

  key->clear_command_log();
  {
    // The enclosing block ends this handle before the next opening, which needs the lock the
    // handle holds.
    auto opened = fido::open_fido_device();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened->info);
    EXPECT_EQ(key->count_commands(0x04), 1u);
    int retries = 0;
    // Asking for the retry count sends another command, after which the kept getInfo reply may no
    // longer be used. That is why the read after it raises the count from 1 to 2.
    ASSERT_EQ(fido_dev_get_retry_count(opened->device.get(), &retries), FIDO_OK);
    auto again = fido::read_cbor_info(opened->device.get());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(key->count_commands(0x04), 2u);
    EXPECT_EQ(fido::cbor_info_versions(again->get()), fido::cbor_info_versions(opened->info.get()));
  }

  // A failed getInfo while opening is not kept: the next one asks the key.
  key->clear_command_log();
  // Only libfido2's own getInfo fails. The open then asks again and succeeds, which gives a count
  // of 2 and a filled info.
  key->fail_next(0x04, 0x7F);
  auto opened = fido::open_fido_device();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->info);
  EXPECT_EQ(key->count_commands(0x04), 2u);
}

TEST(ParseFidoVersions, NamesCtap21OrLater) {
  // One matching entry is enough, whatever its position. The parts compare as numbers, so
  // FIDO_2_10 counts as later than 2.1, and outer spaces and plus signs are accepted. A suffix
  // such as _PRE, a missing minor part, a negative number, lower case or a major of 4294967296,
  // one more than 32 bits can hold, makes an entry not count.
  const struct {
    std::vector<std::string> versions;
    bool ctap21;
  } cases[] = {
      {{"FIDO_2_1"}, true},           {{"FIDO_2_0", "FIDO_2_1_PRE"}, false}, {{"U2F_V2", "FIDO_2_0"}, false},
      {{" FIDO_2_1 "}, true},         {{"FIDO_3_0"}, true},                  {{"FIDO_+2_+1"}, true},
      {{"FIDO_2_10"}, true},          {{"FIDO_2"}, false},                   {{"FIDO_2_-1"}, false},
      {{"FIDO_4294967296_0"}, false}, {{"fido_2_1"}, false},                 {{}, false},
      {{"FIDO_1_9", "FIDO_2_1"}, true}, {{"FIDO_2_1x"}, false},
  };
  for (const auto& c : cases) {
    // The empty list has no last element, and calling back() on it would be undefined, hence the
    // check in the failure message.
    EXPECT_EQ(fido::parse_fido_versions(c.versions), c.ctap21) << (c.versions.empty() ? "" : c.versions.back());
  }
}

}  // namespace
}  // namespace qxv_fido_core

namespace qxv_fido_core {
namespace {

class ForcedPinChange : public testing::VirtualBusTest {};

TEST_F(ForcedPinChange, TheOpenReadsTheKeysDemandAndAPinIsRefusedBeforeItIsSent) {
  auto key = plug("fido2-pin");
  {
    // This handle is opened directly, not through the service, and the block closes it before the
    // service opens the same key.
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    // This libfido2 call makes the key demand a new PIN and needs the current PIN to authorise it.
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), virtual_key::kVirtualKeyPin), FIDO_OK);
  }
  ASSERT_TRUE(key->force_pin_change());

  auto info = execute_request(kind::GetDeviceInfo{}, kSink);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["forcePinChange"], true);

  // Setting the demand above used the PIN, so the log has to be cleared here or those clientPIN
  // commands would be counted at the end.
  key->clear_command_log();
  auto opened = fido::open_fido_device();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->force_pin_change);
  // The check gets the flag read during opening and the PIN the caller supplied. Even the correct
  // PIN is refused, since the key wants it changed first.
  auto refused = fido::check_force_pin_change(opened->force_pin_change, std::string(virtual_key::kVirtualKeyPin));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("FORCE_PIN_CHANGE: ", 0), 0u);
  // A PIN of nothing but spaces counts as no PIN, so the request may go on despite the demand.
  EXPECT_TRUE(fido::check_force_pin_change(opened->force_pin_change, std::string("  ")));
  EXPECT_EQ(key->count_commands(0x06), 0u);  // no clientPIN exchange reached the key
}

}  // namespace
}  // namespace qxv_fido_core
