// A key that answers CTAPHID_INIT and then only keep-alives, as one stuck in a wait would: each operation
// fails with the time-out of the open's budget, not with a status or library text that hides it, after one
// getInfo (the open is not tried again: each try would wait out the whole budget with HID_LOCK held), and the
// key serves the next call as soon as it answers again. Each case waits out one budget (about 5 s).
#include <gtest/gtest.h>

#include <chrono>

#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

constexpr const char* kOpenTimedOut =
    "セキュリティキーのオープンに失敗しました: キーからの応答がタイムアウトしました（5 秒）。";
constexpr const char* kGetInfoTimedOut =
    "キー情報 (getInfo) の取得に失敗しました: キーからの応答がタイムアウトしました（5 秒）。";
constexpr std::uint8_t kCtapGetInfo = 0x04;

struct Case {
  const char* name;
  const char* profile;
  ServiceRequest request;
  const char* expected;
};

class KeepAliveOnlyKey : public testing::VirtualBusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KeepAliveOnlyKey, FailsWithinOneBudgetAndServesOnceItAnswers) {
  auto key = plug_selected(GetParam().profile);
  key->set_processing_delay(std::chrono::minutes(5));
  auto result = run(GetParam().request);
  ASSERT_FALSE(result) << result->dump();
  EXPECT_EQ(result.error(), GetParam().expected);
  EXPECT_EQ(key->count_commands(kCtapGetInfo), 1u);

  key->set_processing_delay(std::chrono::milliseconds(0));
  auto again = run(GetParam().request);
  EXPECT_TRUE(again) << again.error();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeepAliveOnlyKey,
    ::testing::Values(
        Case{"ListPasskeys", "fido2-pin", kind::ListPasskeys{virtual_key::kVirtualKeyPin}, kOpenTimedOut},
        Case{"ListFingerprints", "bio", kind::ListFingerprints{virtual_key::kVirtualKeyPin}, kOpenTimedOut},
        Case{"GetDeviceInfo", "fido2-pin", kind::GetDeviceInfo{}, kGetInfoTimedOut}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qxv_fido_core
