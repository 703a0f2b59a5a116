// The device client: request log lines and timing, reply decoding and the quiet status-failure rule.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "corvyn/clock.h"
#include "device/client.h"
#include "test_hid_bus.h"

namespace app_test {
namespace {

using namespace corvyn_key_manager_lib::device;
using qxv_fido_core::DeviceInfoDto;
using qxv_fido_core::DeviceStatusEvent;
namespace kind = qxv_fido_core::kind;

// The log target under which the client's lines are filtered, which keeps lines of other modules
// out of the comparisons.
constexpr std::string_view kClient = "corvyn_key_manager_lib::device::client";

// The HID backend, the clock and the record of the last status failure are shared by the whole
// process. The fixture replaces the first two for one test and clears the third, so tests built on
// it must not run in parallel within one process.
class DeviceClientTest : public testing::Test {
 protected:
  void SetUp() override {
    qxv_fido_core::hid::set_hid_backend(bus_);
    corvyn::set_process_clock(clock_);
    // This runs before a test body creates its `LogCapture`, so a recovery line caused by a
    // failure left from an earlier test is not counted.
    track_request_failure("getDeviceStatus", std::nullopt);  // the shared record starts empty
  }
  void TearDown() override {
    // Both are reset to null so that no later test reaches the bus or the clock of this fixture.
    qxv_fido_core::hid::set_hid_backend(nullptr);
    corvyn::set_process_clock(nullptr);
  }
  std::shared_ptr<TestHidBus> bus_ = std::make_shared<TestHidBus>();
  std::shared_ptr<corvyn::ManualClock> clock_ = std::make_shared<corvyn::ManualClock>();
};

TEST_F(DeviceClientTest, LoggedRequestWritesItsNameAndTimedOutcome) {
  const auto path = bus_->plug("fido2");
  LogCapture log;
  auto selected = send_device_request<DeviceStatusEvent>(kind::SelectDevice{path}, noop_sink());
  ASSERT_TRUE(selected.ok()) << selected.error();
  EXPECT_EQ(selected->selected_device_id, path);
  // The suffix gives a path that was never plugged in, so the selection is refused. Its request
  // line is still written at INFO, but its outcome goes to WARN with the error text.
  auto refused = send_device_request<DeviceStatusEvent>(kind::SelectDevice{path + "-gone"}, noop_sink());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("SELECTED_DEVICE_GONE: ")) << refused.error();

  // The manual clock stands still: nothing in the core sleeps for a selection.
  EXPECT_EQ(log.messages("INFO", kClient),
            (std::vector<std::string>{"Request: selectDevice", "Request selectDevice succeeded (0 ms)",
                                      "Request: selectDevice"}));
  EXPECT_EQ(log.messages("WARN", kClient),
            std::vector<std::string>{"Request selectDevice failed (0 ms): " + refused.error()});
}

TEST_F(DeviceClientTest, ElapsedMillisecondsAreTruncated) {
  using namespace std::chrono;
  const corvyn::Clock::time_point start{seconds(5)};
  EXPECT_EQ(elapsed_ms(start, start), 0u);
  // An end before the start gives 0 instead of a negative or wrapped value.
  EXPECT_EQ(elapsed_ms(start, start - milliseconds(3)), 0u);
  EXPECT_EQ(elapsed_ms(start, start + microseconds(999)), 0u);
  EXPECT_EQ(elapsed_ms(start, start + microseconds(1999)), 1u);
  // 2 s plus 345,999,999 ns is 2345.999999 ms, and the fraction is dropped, not rounded.
  EXPECT_EQ(elapsed_ms(start, start + seconds(2) + nanoseconds(345'999'999)), 2345u);
}

// Unlike `selectDevice`, the status kinds write neither a request line nor a success line, so the
// regular polling does not fill the log.
TEST_F(DeviceClientTest, SuccessfulStatusRequestWritesNothing) {
  bus_->rename(bus_->plug("fido2"), "");
  LogCapture log;
  auto status = send_device_request<DeviceStatusEvent>(kind::GetDeviceStatus{}, noop_sink());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->devices.at(0).product_name, "FIDO Security Key (1209:f101)");
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(DeviceClientTest, QuietFailureIsLoggedOncePerTextAndOnRecovery) {
  LogCapture log;
  bus_->fail_enumeration("hidraw unavailable");
  // Three failures with one text give a single WARN line, written by the first of them.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(send_device_request<DeviceStatusEvent>(kind::GetDeviceStatus{}, noop_sink()).ok());
  }
  // The other quiet kind shares the record: the same text is not new.
  EXPECT_FALSE(send_device_request<std::optional<DeviceStatusEvent>>(kind::PollDeviceStatus{}, noop_sink()).ok());
  // A changed text counts as a new failure and is logged under the kind that met it, here
  // `pollDeviceStatus`.
  bus_->fail_enumeration("permission denied");
  EXPECT_FALSE(send_device_request<std::optional<DeviceStatusEvent>>(kind::PollDeviceStatus{}, noop_sink()).ok());
  bus_->fail_enumeration(std::nullopt);
  // Only the first success finds a failure on record. It is a poll, so the recovery line names
  // `pollDeviceStatus`, and the three successes after it write nothing.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(send_device_request<std::optional<DeviceStatusEvent>>(kind::PollDeviceStatus{}, noop_sink()).ok());
    EXPECT_TRUE(send_device_request<DeviceStatusEvent>(kind::GetDeviceStatus{}, noop_sink()).ok());
  }
  EXPECT_EQ(log.messages("WARN", kClient),
            (std::vector<std::string>{"Request getDeviceStatus failed: HID API 初期化失敗: hidraw unavailable",
                                      "Request pollDeviceStatus failed: HID API 初期化失敗: permission denied"}));
  EXPECT_EQ(log.messages("INFO", kClient), std::vector<std::string>{"Request pollDeviceStatus recovered"});
}

// Of the five calls three write a line: the first "E", then "E2", then the first `nullopt`, which
// reports the recovery. The second "E" is already on record although another kind brought it, and
// the last `nullopt` finds the record empty.
TEST_F(DeviceClientTest, TrackRequestFailureComparesTextsOnly) {
  LogCapture log;
  track_request_failure("pollDeviceStatus", std::string("E"));
  track_request_failure("getDeviceStatus", std::string("E"));
  track_request_failure("getDeviceStatus", std::string("E2"));
  track_request_failure("getDeviceStatus", std::nullopt);
  track_request_failure("pollDeviceStatus", std::nullopt);
  EXPECT_EQ(log.lines().size(), 3u) << log.text();
  EXPECT_EQ(log.messages("INFO", kClient), std::vector<std::string>{"Request getDeviceStatus recovered"});
}

// Replies that do not decode, and those that do.
TEST(ReplyDecoding, ScalarReplies) {
  // Scalars are not converted: neither null nor 1 passes as a boolean.
  EXPECT_FALSE(decode_reply<bool>(nullptr).ok());
  EXPECT_FALSE(decode_reply<bool>(1).ok());
  EXPECT_TRUE(decode_reply<bool>(false).ok());
  // Null is the reply of a request without a result, and any real value, such as `true`, is a type
  // error.
  EXPECT_TRUE(decode_reply<Unit>(nullptr).ok());
  EXPECT_EQ(decode_reply<Unit>(true).error(), "invalid type: boolean `true`, expected unit");
  EXPECT_FALSE(decode_reply<qxv_fido_core::Bytes>(nullptr).ok());
  EXPECT_EQ(*decode_reply<qxv_fido_core::Bytes>(Json{0, 255}), (qxv_fido_core::Bytes{0, 255}));
  // Bytes arrive as an array of integers, each from 0 to 255, so 256 is the first value refused.
  EXPECT_EQ(decode_reply<qxv_fido_core::Bytes>(Json{256}).error(), "invalid value: integer `256`, expected u8");
  EXPECT_FALSE(decode_reply<qxv_fido_core::Bytes>(Json{1.5}).ok());
  // For an optional reply null is a successful decode without a value, while a value of the wrong
  // type is still an error.
  EXPECT_FALSE(decode_reply<std::optional<qxv_fido_core::Bytes>>(nullptr)->has_value());
  EXPECT_FALSE(decode_reply<std::optional<qxv_fido_core::Bytes>>("ab").ok());
  EXPECT_EQ(**decode_reply<std::optional<std::int32_t>>(-3), -3);
  // 2^31 is 2147483648, one more than an `int32_t` holds. It must be refused, not wrapped to a
  // negative number.
  EXPECT_FALSE(decode_reply<std::optional<std::int32_t>>(std::int64_t{1} << 31).ok());
}

// A complete, valid status reply. Each call parses a new copy, so a test can damage its own
// without affecting the next case.
Json status_json() {
  return Json::parse(R"({"connected":true,"deviceCount":1,"productName":"K","devices":[{"id":"/dev/hidraw0",
    "productName":"K","vid":4176,"pid":1031}],"selectedDeviceId":"/dev/hidraw0","serviceUnavailable":false})");
}

TEST(ReplyDecoding, DeviceStatusEvent) {
  auto full = decode_reply<DeviceStatusEvent>(status_json());
  ASSERT_TRUE(full.ok()) << full.error();
  // Encoding the decoded struct again and comparing it with the input shows that no field was lost
  // or renamed on the way.
  EXPECT_EQ(qxv_fido_core::to_json(*full), status_json());

  auto without_optionals = status_json();
  without_optionals.erase("serviceUnavailable");
  without_optionals.erase("productName");
  without_optionals.erase("selectedDeviceId");
  // Unknown fields are ignored, so a reply with additional fields still decodes.
  without_optionals["somethingElse"] = 1;
  auto decoded = decode_reply<DeviceStatusEvent>(without_optionals);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_FALSE(decoded->service_unavailable);
  EXPECT_FALSE(decoded->product_name);
  EXPECT_FALSE(decoded->selected_device_id);

  // Each case breaks one thing in a valid reply, so the expected text can only come from that
  // change. `serviceUnavailable` may be missing, as shown above, but not null. 65536 is one above
  // the u16 maximum, and a missing field inside `devices` is named without its path.
  const std::vector<std::pair<std::function<void(Json&)>, std::string>> failures = {
      {[](Json& j) { j.erase("deviceCount"); }, "missing field `deviceCount`"},
      {[](Json& j) { j["deviceCount"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {[](Json& j) { j["serviceUnavailable"] = nullptr; }, "invalid type: null, expected a boolean"},
      {[](Json& j) { j["devices"][0]["vid"] = 65536; }, "invalid value: integer `65536`, expected u16"},
      {[](Json& j) { j["devices"][0].erase("id"); }, "missing field `id`"},
      {[](Json& j) { j = Json::array(); }, "invalid type: sequence, expected struct DeviceStatusEvent"},
  };
  for (const auto& [change, expected] : failures) {
    auto json = status_json();
    change(json);
    auto result = decode_reply<DeviceStatusEvent>(json);
    ASSERT_FALSE(result.ok()) << json.dump();
    EXPECT_EQ(result.error(), expected);
  }
}

// Built with the DTO's own encoder, so the keys follow `to_json` and need no second list here.
Json device_info_json() {
  DeviceInfoDto info;
  info.connected = true;
  info.product_name = "Key";
  info.protocol = "ctap2";
  info.versions = {"FIDO_2_0"};
  info.aaguid = "00000000000000000000000000000000";
  info.pin_retries = 8;
  return qxv_fido_core::to_json(info);
}

TEST(ReplyDecoding, DeviceInfoDto) {
  auto full = decode_reply<DeviceInfoDto>(device_info_json());
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(qxv_fido_core::to_json(*full), device_info_json());

  auto json = device_info_json();
  // `pinRetries` is signed, so -1 is kept as a value, while a null `minPinLength` reads as absent.
  json["pinRetries"] = -1;
  json["minPinLength"] = nullptr;
  auto signed_retries = decode_reply<DeviceInfoDto>(json);
  ASSERT_TRUE(signed_retries.ok()) << signed_retries.error();
  EXPECT_EQ(signed_retries->pin_retries, -1);
  EXPECT_FALSE(signed_retries->min_pin_length);

  // The two earlier changes stay in `json`. They decoded without error, so this failure comes from
  // `maxMsgSize` alone, which is unsigned.
  json["maxMsgSize"] = -1;
  EXPECT_EQ(decode_reply<DeviceInfoDto>(json).error(), "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace app_test
