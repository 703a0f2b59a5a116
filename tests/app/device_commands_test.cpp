// get_device_status, select_device and get_device_info through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.h"
#include "device/client.h"
#include "test_hid_bus.h"
#include "transport/statics.h"

namespace app_test {
namespace {

// Sends commands by name through call while virtual keys are plugged into or pulled from bus_,
// then compares the resolved JSON or the error text. Where logging matters, a LogCapture is opened
// before the command and read back by level and by the logger name held here. Replies are pinned
// down to member order and exact wording, so a reordered member or a reworded message fails a
// test.
constexpr std::string_view kClient = "corvyn_key_manager_lib::device::client";

using DeviceCommandsTest = KeyCommandTest;

// Comparing the dumped text pins the member order and the explicit nulls along with the values.
TEST_F(DeviceCommandsTest, StatusWithoutKeys) {
  auto answer = call("get_device_status");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  EXPECT_EQ(answer.value.dump(),
            R"({"connected":false,"deviceCount":0,"productName":null,"devices":[],"selectedDeviceId":null,)"
            R"("serviceUnavailable":false})");
}

TEST_F(DeviceCommandsTest, SelectDeviceChoosesAConnectedKeyAndRefusesAnUnpluggedOne) {
  const auto first = bus_->plug("fido2");
  const auto second = bus_->plug("bio");
  // With two keys present, the first one plugged is reported as selected, so choosing the second
  // below is a real change.
  EXPECT_EQ(call("get_device_status").value["selectedDeviceId"], first);

  // Opened after the status call, so the counts below cover the two select_device calls alone.
  LogCapture log;
  auto selected = call("select_device", {{"deviceId", second}});
  ASSERT_TRUE(selected.resolved) << selected.value.dump();
  EXPECT_EQ(selected.value["selectedDeviceId"], second);
  EXPECT_EQ(selected.value["productName"], "Corvyn Virtual Bio");
  EXPECT_EQ(selected.value["deviceCount"], 2);

  // The id was accepted a moment ago; only the unplugging makes the same request fail.
  bus_->unplug(second);
  auto gone = call("select_device", {{"deviceId", second}});
  EXPECT_EQ(gone.error(), "SELECTED_DEVICE_GONE: 選択中のセキュリティキーが見つかりません。取り外された可能性があります。");

  const auto info = log.messages("INFO", kClient);
  // Two request lines plus one success line; the failed call reports its outcome at WARN instead.
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "Request: selectDevice");
  // Only the prefix is compared because the elapsed time follows the parenthesis and differs from
  // run to run.
  EXPECT_TRUE(info[1].starts_with("Request selectDevice succeeded (")) << info[1];
  EXPECT_EQ(info[2], "Request: selectDevice");
  const auto warn = log.messages("WARN", kClient);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_TRUE(warn[0].starts_with("Request selectDevice failed (")) << warn[0];
  EXPECT_TRUE(warn[0].ends_with(" ms): " + gone.error())) << warn[0];
}

TEST_F(DeviceCommandsTest, DeviceInfoIsTheKeysDescriptionFollowedByMds) {
  bus_->plug("fido2-pin");
  LogCapture log;
  auto answer = call("get_device_info");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  // Collected in iteration order, so an added, missing or moved member breaks the comparison.
  std::vector<std::string> members;
  for (const auto& [key, value] : answer.value.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"connected", "productName", "vid", "pid", "protocol", "supportsCtap2", "supportsU2f",
                                      "u2fVersion", "ctaphidProtocolVersion", "deviceVersion", "capabilityFlags",
                                      "versions", "aaguid", "hasPin", "pinRetries", "uvRetries", "supportsBio",
                                      "supportsCredMgmt", "supportsResidentKey", "supportsUserPresence",
                                      "supportsUserVerification", "maxMsgSize", "extensions", "minPinLength",
                                      "forcePinChange", "alwaysUv", "supportsAuthnrCfg", "supportsSetMinPinLength",
                                      "mds"}));
  EXPECT_EQ(answer.value["productName"], "Corvyn Virtual FIDO2 PIN");
  EXPECT_EQ(answer.value["hasPin"], true);
  // No model database is cached: no summary, and the command still succeeds.
  EXPECT_TRUE(answer.value["mds"].is_null());
  const auto info = log.messages("INFO", kClient);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "Request: getDeviceInfo");
  EXPECT_TRUE(info[1].starts_with("Request getDeviceInfo succeeded (")) << info[1];
}

TEST_F(DeviceCommandsTest, DeviceInfoCarriesTheSummaryOfTheKeysModel) {
  bus_->plug("fido2-pin");
  // An ofstream does not create parent directories; without this the write would fail silently and
  // no summary would be found.
  std::filesystem::create_directories(shell_->app_data_dir());
  // The AAGUID of the fido2-pin profile, as the stored index keys it.
  std::ofstream(shell_->app_data_dir() / "mds.json")
      << R"({"no":1,"nextUpdate":"","fetchedAt":"","entries":{"c07f17105a6e4b119e1a3c22410d0002":)"
         R"({"description":"Virtual PIN Model","friendlyNames":{},"statusReports":[{"status":"FIDO_CERTIFIED_L1"}]}}})";
  auto answer = call("get_device_info");
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  // The reply puts dashes in the AAGUID while the index key has the same 32 digits without them,
  // so the lookup has to bridge the two spellings.
  EXPECT_EQ(answer.value["aaguid"], "c07f1710-5a6e-4b11-9e1a-3c22410d0002");
  EXPECT_EQ(answer.value["mds"]["description"], "Virtual PIN Model");
  EXPECT_EQ(answer.value["mds"]["certification"], "FIDO_CERTIFIED_L1");
}

TEST_F(DeviceCommandsTest, ConcurrentDeviceInfoCallsAreAllAnswered) {
  bus_->plug("bio");
  std::vector<std::thread> callers;
  // Sized before the threads start: each writes its own element, and no growth moves the elements
  // under them.
  std::vector<Answer> answers(4);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([&, i] { answers[i] = call("get_device_info"); });
  }
  // Joining comes before reading, so that each answer is complete and no joinable thread is
  // destroyed, which would end the process.
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value["supportsBio"], true);
  }
}

TEST_F(DeviceCommandsTest, DeviceInfoFailureIsTheCoresTextUnchanged) {
  // No key is plugged in, so the direct call fails and supplies the reference text for the
  // command's error.
  const auto direct = corvyn_key_manager_lib::device::fetch_device_info();
  ASSERT_FALSE(direct.ok());
  auto answer = call("get_device_info");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.error(), direct.error());
}

}  // namespace
}  // namespace app_test
