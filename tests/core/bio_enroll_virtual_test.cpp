// Enrolling a fingerprint on the virtual key with a sensor: the events and pauses in order, sample feedback,
// failed captures, cancelling between touches, the limit of captures and the name the new fingerprint gets.
#include <gtest/gtest.h>

#include "device/bio_enroll_progress.h"
#include "operations/bio_enroll.h"
#include "fingerprint_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;
using virtual_key::kVirtualKeyPin;

constexpr int kCapture = 2;
constexpr int kCancelEnrollment = 3;
constexpr int kSetName = 5;
constexpr int kSensorInfo = 7;

const std::string kPlace = "センサーに指を置いてください";
const std::string kTouch = "センサーに指をタッチしてください";
const std::string kLiftAndTouch = "一度指を離してから、再度タッチしてください";
const std::string kNotLifted = "指が離されていません。一度指を離してください";
const std::string kDone = "指紋の登録が完了しました！";
const std::string kCancelled = "指紋登録がキャンセルされました。";

class BioEnroll : public testing::FingerprintTest {
 protected:
  std::shared_ptr<virtual_key::VirtualKey> plug_bio(int samples) {
    auto profile = virtual_key::profile_by_name("bio");
    profile->samples_per_enrollment = samples;
    return plug(*profile);
  }
  static std::string event(const std::string& phase, int remaining, int status, const std::string& message) {
    return "event " + phase + " " + std::to_string(remaining) + " " + std::to_string(status) + " " + message;
  }
};

TEST_F(BioEnroll, ThreeGoodTouchesEnrolAFingerWithItsTrimmedName) {
  auto key = plug_bio(3);
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "  Left thumb \t"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(timeline_, (std::vector<std::string>{
                           event("waiting_touch", 3, 0, kPlace),
                           event("lift_finger", 2, 0, kLiftAndTouch),
                           "pause 900",
                           event("waiting_touch", 2, 0, kTouch),
                           event("lift_finger", 1, 0, kLiftAndTouch),
                           "pause 900",
                           event("waiting_touch", 1, 0, kTouch),
                           event("completed", 0, 0, kDone),
                       }));
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_EQ(event_names_, std::vector<std::string>(6, "bio-enroll-progress"));
  const std::string id = (*result)["templateId"];
  EXPECT_EQ(result->dump(), Json({{"templateId", id}, {"friendlyName", "Left thumb"}}).dump());
  EXPECT_EQ(events_[0].dump(), Json({{"phase", "waiting_touch"}, {"remainingSamples", 3}, {"totalSamples", 3},
                                     {"message", kPlace}, {"sampleStatus", 0}, {"templateId", nullptr}})
                                   .dump());
  EXPECT_EQ(events_[5].dump(), Json({{"phase", "completed"}, {"remainingSamples", 0}, {"totalSamples", 3},
                                     {"message", kDone}, {"sampleStatus", 0}, {"templateId", id}})
                                   .dump());
  EXPECT_EQ(key->fingerprint_names(), std::vector<std::string>{"Left thumb"});
  EXPECT_EQ(count_bio(*key, kSetName), 1u);

  auto list = run(kind::ListFingerprints{kVirtualKeyPin});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(), Json::array({*result}).dump());
}

TEST_F(BioEnroll, SampleFeedbackIsShownAndOnlyGoodSamplesArePausedBeforeTheNextTouch) {
  auto key = plug_bio(2);
  key->queue_bio_samples({0x00, 0x0E, 0x03, 0x00});  // the begin's touch, then three captures
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, std::nullopt});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(timeline_, (std::vector<std::string>{
                           event("waiting_touch", 2, 0, kPlace),
                           event("lift_finger", 1, 0, kLiftAndTouch),
                           "pause 900",
                           event("waiting_touch", 1, 0, kTouch),
                           event("lift_finger", 1, 14, kNotLifted),
                           "pause 800",
                           event("waiting_touch", 1, 0, kTouch),
                           event("waiting_touch", 1, 3, "Fingerprint was too left."),
                           "pause 800",
                           event("waiting_touch", 1, 0, kTouch),
                           event("completed", 0, 0, kDone),
                       }));
  EXPECT_EQ((*result)["friendlyName"], "指紋");
  EXPECT_EQ(key->fingerprint_names(), std::vector<std::string>{"指紋"});
}

TEST_F(BioEnroll, ABadFirstTouchIsReportedAsItsStatusWithoutAPause) {
  auto key = plug_bio(2);
  key->queue_bio_samples({0x07});
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "   "});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(std::vector<std::string>(timeline_.begin(), timeline_.begin() + 3),
            (std::vector<std::string>{event("waiting_touch", 2, 0, kPlace), event("lift_finger", 2, 7, kLiftAndTouch),
                                      event("waiting_touch", 2, 0, kTouch)}));
  EXPECT_EQ((*result)["friendlyName"], "指紋");
}

TEST_F(BioEnroll, AFailedCaptureKeepsTheCountAndTheEnrolmentGoesOn) {
  auto key = plug_bio(2);
  bool failed_once = false;
  during_pause_ = [&](std::chrono::milliseconds) {
    if (!failed_once) key->fail_next(0x09, 0x2F);  // the next capture: CTAP2_ERR_USER_ACTION_TIMEOUT
    failed_once = true;
  };
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(timeline_, (std::vector<std::string>{
                           event("waiting_touch", 2, 0, kPlace),
                           event("lift_finger", 1, 0, kLiftAndTouch),
                           "pause 900",
                           event("waiting_touch", 1, 0, kTouch),
                           event("waiting_touch", 1, 255, "読み取りエラー: CTAP2_ERR_USER_ACTION_TIMEOUT (0x2F)"),
                           "pause 800",
                           "pause 900",  // the last good sample still stands
                           event("waiting_touch", 1, 0, kTouch),
                           event("completed", 0, 0, kDone),
                       }));
}

TEST_F(BioEnroll, CancellingDuringThePauseStopsTheEnrolmentOnTheKey) {
  auto key = plug_bio(4);
  during_pause_ = [&](std::chrono::milliseconds) {
    // Answered at once although the enrolment holds the key.
    auto cancelled = execute_request(kind::CancelBioEnroll{}, EventSink{nullptr, noop_event_sink});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, Json(nullptr));
  };
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCancelled);
  EXPECT_EQ(timeline_, (std::vector<std::string>{event("waiting_touch", 4, 0, kPlace),
                                                 event("lift_finger", 3, 0, kLiftAndTouch), "pause 900"}));
  EXPECT_EQ(count_bio(*key, kCapture), 0u);
  EXPECT_EQ(count_bio(*key, kCancelEnrollment), 1u);
  EXPECT_EQ(count_bio(*key, kSetName), 0u);
  EXPECT_EQ(key->fingerprint_count(), 0u);
}

TEST_F(BioEnroll, ACancelSentBeforeTheStartIsForgotten) {
  plug_bio(2);
  ASSERT_TRUE(run(kind::CancelBioEnroll{}));
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  EXPECT_TRUE(result) << result.error();
}

TEST_F(BioEnroll, FortyCapturesWithoutCompletionEndTheEnrolment) {
  auto key = plug_bio(2);
  std::vector<std::uint8_t> samples{0x00};
  samples.insert(samples.end(), 40, 0x07);
  key->queue_bio_samples(samples);
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "規定回数内に指紋の登録が完了しませんでした。再度お試しください。");
  EXPECT_EQ(count_bio(*key, kCapture), 40u);
  EXPECT_EQ(count_bio(*key, kCancelEnrollment), 1u);
  EXPECT_EQ(key->fingerprint_count(), 0u);
  EXPECT_EQ(events_.back()["message"], "Fingerprint was of poor quality.");
}

TEST_F(BioEnroll, WithoutSensorInformationFourSamplesAreAnnounced) {
  auto key = plug_bio(2);
  key->fail_next(0x09, 0x2B);  // the sensor information
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(count_bio(*key, kSensorInfo), 1u);
  for (const auto& e : events_) EXPECT_EQ(e["totalSamples"], 4);
  EXPECT_EQ(events_.front()["remainingSamples"], 4);
}

TEST_F(BioEnroll, TheStartIsTriedAgainWithTheOtherCommandByte) {
  auto key = plug_bio(2);
  key->fail_next(0x09, 0x2B);  // the sensor information (not tried again)
  key->fail_next(0x09, 0x7F);  // the first enrollBegin
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x09, 0x40, 0x40, 0x40}));

  key->fail_next(0x09, 0x7F);
  key->fail_next(0x09, 0x7F);
  key->fail_next(0x40, 0x2B);
  auto failed = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "指紋登録の開始に失敗しました: CTAP2_ERR_OTHER (0x7F)");
}

TEST_F(BioEnroll, AWrongPinIsNotTriedTwice) {
  auto key = plug_bio(2);
  auto result = run(kind::StartBioEnroll{"654321", "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "指紋登録の開始に失敗しました: CTAP2_ERR_PIN_INVALID (0x31)");
  EXPECT_EQ(key->pin_retries(), 7);
  EXPECT_EQ(events_.size(), 1u);  // only the announcement before the start
}

TEST(BioFeedback, TextsOfTheSampleStatuses) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "Good fingerprint capture. 0x00: CTAP2_ENROLL_FEEDBACK_FP_GOOD"},
      {0x01, "Fingerprint was too high."},
      {0x0A, "Merge failure of the capture."},
      {0x0C, "(this error number is available)"},
      {0x0E, "User did not lift the finger off the sensor."},
      {0x0F, "0xF"},
      {0xAB, "0xAB"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(fido::bio_feedback_text(status), text) << int(status);
}

TEST(BioEnrollProgress, APayloadThatCannotBeWrittenOutIsNotEmitted) {
  std::vector<corvyn::Json> received;
  const EventSink sink{&received, [](void* context, std::string_view, corvyn::Json payload) {
                         static_cast<std::vector<corvyn::Json>*>(context)->push_back(std::move(payload));
                       }};
  device::emit_bio_enroll_progress(sink, {"waiting_touch", 1, 2, "\xff\xfe", 255, std::nullopt});
  EXPECT_TRUE(received.empty());
  device::emit_bio_enroll_progress(sink, {"completed", 0, 2, "ok", 0, "0a1b"});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["templateId"], "0a1b");
}

}  // namespace
}  // namespace qxv_fido_core
