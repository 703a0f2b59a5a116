// The key list, the selection rules and the resolution of the key an operation acts on, on the virtual bus.
#include <gtest/gtest.h>

#include <future>

#include "transport/open_raw.h"
#include "transport/selection.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

// The context is non-null but points to no object, so nothing may dereference it.
const EventSink kSink{reinterpret_cast<void*>(1), noop_event_sink};
// The part before the colon is a code; the text after it is for the user.
const char* kGone = "SELECTED_DEVICE_GONE: 選択中のセキュリティキーが見つかりません。取り外された可能性があります。";

class Selection : public testing::VirtualBusTest {
 protected:
  // This call is more than a query: it also brings the stored selection in line with the connected
  // keys, so where a test calls it matters.
  Json status() {
    auto result = execute_request(kind::GetDeviceStatus{}, kSink);
    // The conditional guards error(), and an empty Json is returned on failure so that the test
    // goes on to report its own checks.
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : Json();
  }
};

TEST_F(Selection, DisplayNameIsTheProductStringOrTheIdsForm) {
  EXPECT_EQ(fido::display_name("", 0x0A1B, 0x00C2), "FIDO Security Key (0a1b:00c2)");
  EXPECT_EQ(fido::display_name("YubiKey", 0x0A1B, 0x00C2), "YubiKey");
  // The path is the id when there is one; otherwise the ids form stands in, in lower case and
  // padded to four digits, so 0x00C2 gives 00c2.
  EXPECT_EQ(fido::device_id({"", 0x0A1B, 0x00C2, ""}), "vidpid:0a1b:00c2");
  EXPECT_EQ(fido::device_id({"/dev/hidraw3", 1, 2, ""}), "/dev/hidraw3");

  auto profile = virtual_key::profile_by_name("fido2");
  // The profile has to be edited before it is plugged in. The empty product name makes the status
  // fall back to the ids form, both at the top level and in the list.
  profile->product_name = "";
  profile->vendor_id = 0x0A1B;
  profile->product_id = 0x00C2;
  auto key = plug(*profile);
  const Json s = status();
  EXPECT_EQ(s["productName"], "FIDO Security Key (0a1b:00c2)");
  EXPECT_EQ(s["devices"][0]["productName"], "FIDO Security Key (0a1b:00c2)");
  EXPECT_EQ(s["devices"][0]["vid"], 0x0A1B);
  EXPECT_EQ(s["devices"][0]["pid"], 0x00C2);
}

TEST_F(Selection, PlugUnplugAndReplugMoveTheSelectionOnlyWhenTheSelectedKeyLeaves) {
  // The keyboard's usage page is not the FIDO one, so it must not be counted or listed.
  bus_->add_other_device({"/dev/hidraw-keyboard", 0x046D, 0xC31C, 0x0001, 0x06, "Keyboard", "", ""});
  // Comparing the dumped text also fixes the order of the members and that absent values are
  // written as null, not left out.
  EXPECT_EQ(status().dump(),
            R"({"connected":false,"deviceCount":0,"productName":null,"devices":[],"selectedDeviceId":null,"serviceUnavailable":false})");

  auto first = plug("fido2");
  Json s = status();
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["deviceCount"], 1);
  // With nothing selected, the status call stores the first key in the list.
  EXPECT_EQ(s["selectedDeviceId"], first->path());
  EXPECT_EQ(s["productName"], "Corvyn Virtual FIDO2");

  auto second = plug("u2f");
  s = status();
  EXPECT_EQ(s["deviceCount"], 2);
  // A second key does not move a selection that is still connected.
  EXPECT_EQ(s["selectedDeviceId"], first->path());
  EXPECT_EQ(s["devices"][1]["id"], second->path());
  EXPECT_EQ(s["devices"][1]["productName"], "Corvyn Virtual U2F");

  // Unplugging the selected key: operations fail until the next status call moves the selection.
  const std::string first_path = first->path();
  bus_->unplug(first);
  auto probe = execute_request(kind::ProbeIsU2fOnly{}, kSink);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), kGone);
  // The failed operation leaves the old id in place. Operations never switch to another key by
  // themselves, because the user would then act on a key they did not choose.
  EXPECT_EQ(fido::SELECTED_DEVICE.get(), first_path);
  s = status();
  EXPECT_EQ(s["deviceCount"], 1);
  EXPECT_EQ(s["selectedDeviceId"], second->path());
  EXPECT_EQ(s["productName"], "Corvyn Virtual U2F");

  // Re-plugged under a new path it is a new key and does not take the selection back.
  const std::string new_path = bus_->replug(first);
  EXPECT_NE(new_path, first_path);
  s = status();
  EXPECT_EQ(s["deviceCount"], 2);
  EXPECT_EQ(s["selectedDeviceId"], second->path());

  bus_->unplug(first);
  bus_->unplug(second);
  s = status();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["deviceCount"], 0);
  EXPECT_TRUE(s["devices"].empty());
  EXPECT_TRUE(s["productName"].is_null());
  EXPECT_TRUE(s["selectedDeviceId"].is_null());
  // With the selection cleared by the last status call, the failure is that no key is connected,
  // no longer that the selected one is gone.
  auto none = execute_request(kind::ProbeIsU2fOnly{}, kSink);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "FIDO セキュリティキーが接続されていません。");
}

TEST_F(Selection, SelectDeviceStoresAConnectedIdAndRefusesOthers) {
  auto first = plug("fido2");
  auto second = plug("fido2-pin");
  // Gives the first key the selection, so that the change to the second one below is visible.
  ASSERT_EQ(status()["selectedDeviceId"], first->path());

  auto selected = execute_request(kind::SelectDevice{second->path()}, kSink);
  ASSERT_TRUE(selected) << selected.error();
  EXPECT_EQ((*selected)["selectedDeviceId"], second->path());
  EXPECT_EQ((*selected)["productName"], "Corvyn Virtual FIDO2 PIN");

  // An ids-form string is refused as well, because a connected key that has a path is known by
  // that path alone.
  for (const std::string id : {"/dev/hidraw-nothing", "", "vidpid:1209:f101"}) {
    auto refused = execute_request(kind::SelectDevice{id}, kSink);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), kGone);
    // A refused request keeps the previous selection instead of clearing it.
    EXPECT_EQ(fido::SELECTED_DEVICE.get(), second->path());
  }
  // The resolution follows the selection.
  auto target = fido::resolve_target_device();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, second->path());
}

TEST_F(Selection, OperationsWithoutASelectionActOnTheFirstKeyWithoutSelectingIt) {
  auto first = plug("u2f");
  plug("fido2");
  // No status call has been made, so nothing is selected. The resolution falls back to the first
  // key and only reads; storing a choice is left to the status and select requests.
  auto target = fido::resolve_target_device();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, first->path());
  EXPECT_FALSE(fido::SELECTED_DEVICE.get());
}

TEST_F(Selection, ResetTargetsMustBeTheOnlyKey) {
  auto none = fido::require_single_device();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "FIDO セキュリティキーが接続されていません。");
  auto first = plug("fido2");
  auto one = fido::require_single_device();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->path, first->path());
  plug("fido2-pin");
  // Even a valid selection does not settle which key to reset: with two keys connected the request
  // is refused, since a reset erases the key.
  fido::SELECTED_DEVICE.set(first->path());
  auto two = fido::require_single_device();
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(),
            "MULTIPLE_DEVICES: 複数のセキュリティキーが接続されています。初期化するキーだけを接続してください。");
}

TEST_F(Selection, PollAnswersNullWhileTheResetWizardRuns) {
  plug("fido2");
  // Stands for a running wizard, during which the poll must stay away from the keys. The answer is
  // a successful null, not an error.
  fido::set_flag(fido::RESET_RUNNING, true);
  auto during = execute_request(kind::PollDeviceStatus{}, kSink);
  ASSERT_TRUE(during);
  EXPECT_TRUE(during->is_null());
  EXPECT_FALSE(fido::SELECTED_DEVICE.get());  // nothing listed, nothing reconciled
  fido::set_flag(fido::RESET_RUNNING, false);
  auto after = execute_request(kind::PollDeviceStatus{}, kSink);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["deviceCount"], 1);
}

TEST_F(Selection, StatusSelectionAndCancelKindsDoNotWaitForAHeldKey) {
  auto key = plug("fido2");
  // The lock is taken on this thread, so the requests have to run on others to show whether they
  // wait for it.
  auto channel = fido::open_raw_device();  // holds HID_LOCK until dropped
  ASSERT_TRUE(channel) << channel.error();
  const std::vector<ServiceRequest> requests{kind::GetDeviceStatus{}, kind::PollDeviceStatus{},
                                            kind::SelectDevice{key->path()}, kind::CancelBioEnroll{},
                                            kind::CancelReset{}};
  for (const auto& request : requests) {
    // The async policy is needed: a deferred task would not start, and wait_for would report it as
    // deferred instead of ready.
    auto answer = std::async(std::launch::async, [&] { return execute_request(request, kSink); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << operation_name(request);
    EXPECT_TRUE(answer.get()) << operation_name(request);
  }
  // A kind that talks to the key does wait.
  auto probe = std::async(std::launch::async, [&] { return execute_request(kind::ProbeIsU2fOnly{}, kSink); });
  // Still unfinished after 300 ms, so the request is waiting for the lock that `channel` holds.
  EXPECT_EQ(probe.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Assigning an error destroys the open channel held in the result, which releases the lock and
  // lets the probe finish.
  channel = corvyn::make_error("released");
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto u2f_only = probe.get();
  ASSERT_TRUE(u2f_only) << u2f_only.error();
  EXPECT_EQ(*u2f_only, false);
  // The CancelReset request above set this process-wide flag; left set, it would reach later
  // tests.
  fido::set_flag(fido::RESET_CANCELLED, false);
}

}  // namespace
}  // namespace qxv_fido_core
