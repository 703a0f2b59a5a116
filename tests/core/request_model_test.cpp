// The request model: kind order and operation names, the routing of kinds that are not built, the cancel
// kinds and the refusal of PINs that cannot reach the key intact.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "transport/statics.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core {
namespace {

// The index pack builds one value of the variant per position, so each alternative it reaches has
// to be default-constructible. The braced list evaluates left to right, which keeps the names in
// index order.
template <std::size_t... I>
std::vector<std::string> all_operation_names(std::index_sequence<I...>) {
  return {std::string(operation_name(ServiceRequest(std::in_place_index<I>)))...};
}

TEST(RequestModel, KindsAreNumberedInTheirOrderWithTheirOperationNames) {
  const std::vector<std::string> expected{
      "getDeviceStatus", "pollDeviceStatus", "selectDevice", "getDeviceInfo", "probeIsU2fOnly",
      "registerKeyAnchor", "registerKeyAnchorU2f", "identifyKey", "identifyKeyU2f", "identifyKeyU2fSilent",
      "setPin", "changePin", "getPinRetries", "setMinPinLength", "forceChangePin", "toggleAlwaysUv",
      "getPasskeyMetadata", "listPasskeys", "deletePasskey", "getBioSensorInfo", "listFingerprints",
      "setFingerprintName", "removeFingerprint", "startBioEnroll", "cancelBioEnroll", "resetDevice",
      "startResetWizard", "cancelReset", "executeCtapCommand", "playgroundRegister", "playgroundAuthenticate",
      "playgroundPinRequirement", "runHealthCheck", "deriveHmacSecretForBackup", "recoverHmacSecretForRestore"};
  // The count is written by hand: 35 expands to indices 0 to 34, so a kind appended to the variant
  // is compared only once both this number and the list grow. "registerKeyAnchor", for instance,
  // has to sit at index 5.
  EXPECT_EQ(all_operation_names(std::make_index_sequence<35>()), expected);
}

TEST(RequestModel, CancelKindsSetTheirFlagAndAnswerNull) {
  const EventSink sink{nullptr, noop_event_sink};
  // Cleared first, so that the check after CancelReset can pass only because the request set the
  // flag.
  fido::set_flag(fido::RESET_CANCELLED, false);
  // As if two enrolments had started since the last cancel (the counters only ever grow).
  const std::uint64_t started = fido::BIO_ENROLL_STARTED.fetch_add(2) + 2;
  // Kept to show that cancelling a reset leaves the enrolment mark where it was; the two cancels
  // must not affect each other.
  const std::uint64_t through = fido::BIO_ENROLL_CANCELLED_THROUGH.load();

  auto reset = execute_request(kind::CancelReset{}, sink);
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->is_null());
  EXPECT_TRUE(fido::flag_set(fido::RESET_CANCELLED));
  EXPECT_EQ(fido::BIO_ENROLL_CANCELLED_THROUGH.load(), through);

  // The cancel raises the mark to the number of enrolments started so far: with 5 started before
  // this test, `started` is 7 and the mark must end at 7.
  auto bio = execute_request(kind::CancelBioEnroll{}, sink);
  ASSERT_TRUE(bio);
  EXPECT_TRUE(bio->is_null());
  EXPECT_EQ(fido::BIO_ENROLL_CANCELLED_THROUGH.load(), started);  // both enrolments called off
  fido::set_flag(fido::RESET_CANCELLED, false);
}

TEST(RequestModel, PinsWithANulCharacterAreRefusedBeforeAnyWork) {
  const EventSink sink{nullptr, noop_event_sink};
  // The literal is split because "\034" would be read as one octal escape. The explicit length 5
  // is needed too, as a plain C string would end at the NUL and leave "12".
  const std::string pin_with_nul("12\0" "34", 5);
  PlaygroundRegisterRequest playground;
  playground.pin = pin_with_nul;
  // ChangePin appears twice so that both the current and the new PIN are covered, each beside a
  // valid one.
  const std::vector<ServiceRequest> requests{
      kind::SetPin{pin_with_nul},
      kind::ChangePin{"1234", pin_with_nul},
      kind::ChangePin{pin_with_nul, "5678"},
      kind::ListPasskeys{pin_with_nul},
      kind::IdentifyKey{{}, pin_with_nul},
      kind::PlaygroundRegister{playground},
      kind::RunHealthCheck{{}, pin_with_nul, std::nullopt},
  };
  for (const auto& request : requests) {
    auto result = execute_request(request, sink);
    ASSERT_FALSE(result) << operation_name(request);
    EXPECT_EQ(result.error(), "PIN に使用できない文字 (U+0000) が含まれています。") << operation_name(request);
  }
}

}  // namespace
}  // namespace qxv_fido_core
