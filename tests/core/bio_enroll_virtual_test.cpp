// Enrolling a fingerprint on the virtual key with a sensor: the events and pauses in order, sample feedback,
// failed captures, cancelling between touches, the limit of captures and the name the new fingerprint gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "device/bio_enroll_progress.h"
#include "operations/bio_enroll.h"
#include "transport/open_raw.h"
#include "fingerprint_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;
using virtual_key::kVirtualKeyPin;

// Sub-commands of the bio enrollment command, as the key logs them. The begin, sub-command 1,
// appears below as a bare number.
constexpr int kCapture = 2;
constexpr int kCancelEnrollment = 3;
constexpr int kSetName = 5;
constexpr int kSensorInfo = 7;

// kPlace is sent once, before the first touch; kTouch comes before each later one.
const std::string kPlace = "センサーに指を置いてください";
const std::string kTouch = "センサーに指をタッチしてください";
const std::string kLiftAndTouch = "一度指を離してから、再度タッチしてください";
const std::string kNotLifted = "指が離されていません。一度指を離してください";
const std::string kDone = "指紋の登録が完了しました！";
const std::string kCancelled = "指紋登録がキャンセルされました。";

class BioEnroll : public testing::FingerprintTest {
 protected:
  // The number of samples is the number of good touches an enrolment needs, and the begin's own
  // touch is one of them. With 2 samples, one capture is left after the begin.
  std::shared_ptr<virtual_key::VirtualKey> plug_bio(int samples) {
    auto profile = virtual_key::profile_by_name("bio");
    profile->samples_per_enrollment = samples;
    return plug(*profile);
  }
  // Builds a line the way it stands in timeline_, where events and pauses share one list so that a
  // test can check their order against each other.
  static std::string event(const std::string& phase, int remaining, int status, const std::string& message) {
    return "event " + phase + " " + std::to_string(remaining) + " " + std::to_string(status) + " " + message;
  }
};

TEST_F(BioEnroll, ThreeGoodTouchesEnrolAFingerWithItsTrimmedName) {
  auto key = plug_bio(3);
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "  Left thumb \t"});
  ASSERT_TRUE(result) << result.error();
  // The begin's touch brings 3 down to 2 and the first capture brings it to 1, each followed by a
  // pause of 900 ms. The second capture completes the enrolment, and no pause follows it.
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
  // The timeline has eight lines, but two of them are pauses.
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_EQ(event_names_, std::vector<std::string>(6, "bio-enroll-progress"));
  // The key chooses the id, so it is read from the result and then looked for in the last event.
  const std::string id = (*result)["templateId"];
  EXPECT_EQ(result->dump(), Json({{"templateId", id}, {"friendlyName", "Left thumb"}}).dump());
  // The template id is null until the enrolment completes, although the key already has one for
  // the captures.
  EXPECT_EQ(events_[0].dump(), Json({{"phase", "waiting_touch"}, {"remainingSamples", 3}, {"totalSamples", 3},
                                     {"message", kPlace}, {"sampleStatus", 0}, {"templateId", nullptr}})
                                   .dump());
  EXPECT_EQ(events_[5].dump(), Json({{"phase", "completed"}, {"remainingSamples", 0}, {"totalSamples", 3},
                                     {"message", kDone}, {"sampleStatus", 0}, {"templateId", id}})
                                   .dump());
  EXPECT_EQ(key->fingerprint_names(), std::vector<std::string>{"Left thumb"});
  // The name is written in one command of its own, after the last sample.
  EXPECT_EQ(count_bio(*key, kSetName), 1u);

  auto list = run(kind::ListFingerprints{kVirtualKeyPin});
  ASSERT_TRUE(list) << list.error();
  // The list shows the new fingerprint exactly as the enrolment returned it.
  EXPECT_EQ(list->dump(), Json::array({*result}).dump());
}

TEST_F(BioEnroll, SampleFeedbackIsShownAndOnlyGoodSamplesArePausedBeforeTheNextTouch) {
  auto key = plug_bio(2);
  // The good begin leaves 1 sample. 0x0E asks for the finger to be lifted and 0x03 reports a touch
  // too far left; both leave the count at 1 and pause 800 ms instead of 900. The last 0x00
  // completes.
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
  // No name was given, so the default one is used and also written to the key.
  EXPECT_EQ((*result)["friendlyName"], "指紋");
  EXPECT_EQ(key->fingerprint_names(), std::vector<std::string>{"指紋"});
}

TEST_F(BioEnroll, ABadFirstTouchIsReportedAsItsStatusWithoutAPause) {
  auto key = plug_bio(2);
  // Only the begin's touch is bad; the touches after it are good, so the enrolment still
  // completes.
  key->queue_bio_samples({0x07});
  // A name of nothing but blanks is empty once trimmed and gets the default as well.
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "   "});
  ASSERT_TRUE(result) << result.error();
  // The begin's status goes out as a number with the usual lift text, not with a feedback text as
  // a capture's does. The count stays at 2. Only the first three lines are compared, since the
  // rest is an ordinary enrolment.
  EXPECT_EQ(std::vector<std::string>(timeline_.begin(), timeline_.begin() + 3),
            (std::vector<std::string>{event("waiting_touch", 2, 0, kPlace), event("lift_finger", 2, 7, kLiftAndTouch),
                                      event("waiting_touch", 2, 0, kTouch)}));
  EXPECT_EQ((*result)["friendlyName"], "指紋");
}

TEST_F(BioEnroll, AFailedCaptureKeepsTheCountAndTheEnrolmentGoesOn) {
  auto key = plug_bio(2);
  bool failed_once = false;
  // The first pause falls between the begin and the first capture, so a failure queued here hits
  // that capture. The flag keeps later pauses from queuing another one.
  during_pause_ = [&](std::chrono::milliseconds) {
    if (!failed_once) key->fail_next(0x09, 0x2F);  // the next capture: CTAP2_ERR_USER_ACTION_TIMEOUT
    failed_once = true;
  };
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_TRUE(result) << result.error();
  // The failed capture is shown with status 255 and the count unchanged. Its own pause of 800 ms
  // is followed by the 900 ms one again, because the next round still goes by the last good
  // sample.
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
  // This runs inside the enrolment's pause. A cancel that waited for the key would never return,
  // since the enrolment cannot go on until it does.
  during_pause_ = [&](std::chrono::milliseconds) {
    // Answered at once although the enrolment holds the key.
    auto cancelled = execute_request(kind::CancelBioEnroll{}, EventSink{nullptr, noop_event_sink});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, Json(nullptr));
  };
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCancelled);
  // Nothing comes after the pause: the cancel is told by the result and has no event of its own.
  EXPECT_EQ(timeline_, (std::vector<std::string>{event("waiting_touch", 4, 0, kPlace),
                                                 event("lift_finger", 3, 0, kLiftAndTouch), "pause 900"}));
  // The cancel is noticed after the pause and before another capture is sent, so the user is not
  // asked for one more touch.
  EXPECT_EQ(count_bio(*key, kCapture), 0u);
  // The key is told to drop the unfinished enrolment, and nothing is named or stored.
  EXPECT_EQ(count_bio(*key, kCancelEnrollment), 1u);
  EXPECT_EQ(count_bio(*key, kSetName), 0u);
  EXPECT_EQ(key->fingerprint_count(), 0u);
}

// Progress events of enrolments running on other threads, in the order they came.
class SharedEvents {
 public:
  // The sink carries a bare pointer to this object, so the object must outlive every enrolment
  // that uses it.
  EventSink sink() { return EventSink{this, &SharedEvents::record}; }
  // Waits until an event carries `message`; false after `limit`.
  bool wait_for(const std::string& message, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, and over all messages so far, so an event that came
    // before the call is found too.
    return seen_.wait_for(lock, limit, [&] {
      return std::any_of(messages_.begin(), messages_.end(), [&](const auto& m) { return m == message; });
    });
  }
  // Returns a copy made under the lock, because an enrolment on another thread may still be adding
  // to the list.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // Called on the enrolment's thread. The static form is what a sink takes, and context brings the
  // object back.
  static void record(void* context, std::string_view, Json payload) {
    auto* self = static_cast<SharedEvents*>(context);
    std::lock_guard lock(self->mutex_);
    self->messages_.push_back(payload["message"].get<std::string>());
    self->seen_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> messages_;
};

TEST_F(BioEnroll, ACancelEndsTheWaitingCaptureAtOnceAndTheNextStartEnrolsOnlyItsOwnFinger) {
  auto key = plug_bio(2);  // the begin's touch and one capture
  // With no automatic touches, a capture keeps waiting until the test touches the key.
  key->set_user(virtual_key::UserScript::never());
  SharedEvents events;
  // The name is captured by value, since the parameter is gone before the thread ends; events
  // outlives both runs and is captured by reference.
  auto enrol = [&](std::string name) {
    return std::async(std::launch::async, [&events, name] {
      return execute_request(kind::StartBioEnroll{kVirtualKeyPin, name}, events.sink());
    });
  };
  auto first = enrol("cancelled-one");
  key->touch();  // the begin's sample
  // This prompt comes just before the capture is sent, hence the short sleep after it.
  ASSERT_TRUE(events.wait_for(kTouch, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the capture now waits on the key

  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(execute_request(kind::CancelBioEnroll{}, EventSink{nullptr, noop_event_sink}));
  // Started while the first run may still be stopping. It has to wait for the key, and the cancel
  // just sent must not end it too.
  auto second = enrol("second");
  // The capture would wait 10 s for a finger; the cancel ends it long before. The bound leaves room for a loaded
  // machine: the cancel is looked at every 100 ms, so it tells only that the wait ended well before its time-out.
  constexpr auto kWellBeforeTheCaptureTimeOut = std::chrono::seconds(5);
  const bool first_ended = first.wait_for(kWellBeforeTheCaptureTimeOut) == std::future_status::ready;
  const auto first_took = std::chrono::steady_clock::now() - cancelled_at;
  // This does not stop the test on failure, so the touches below are still given and both threads
  // can finish.
  EXPECT_TRUE(first_ended);
  // The second enrolment's touches; without the cancel reaching the key the first touch would go to the first.
  key->touch();
  // From here on the key is touched by itself, so the second run needs no more help.
  key->set_user(virtual_key::UserScript::touch_now());

  auto first_result = first.get();
  ASSERT_FALSE(first_result);
  EXPECT_EQ(first_result.error(), kCancelled);
  EXPECT_LT(first_took, kWellBeforeTheCaptureTimeOut);
  auto second_result = second.get();
  ASSERT_TRUE(second_result) << second_result.error();
  // Had the first run still been waiting, its finger would have been stored as well.
  EXPECT_EQ(key->fingerprint_names(), std::vector<std::string>{"second"});
  // The first run sent nothing after its cancel, and the second began only after the first had stopped.
  EXPECT_EQ(events.messages(), (std::vector<std::string>{kPlace, kLiftAndTouch, kTouch, kPlace, kLiftAndTouch, kTouch,
                                                         kDone}));
  std::vector<std::string> bio_steps;
  for (const auto& c : key->command_log()) {
    // 0x11 is the transport's own cancel, which carries no bio sub-command.
    if (c.transport == 0x11) bio_steps.push_back("CTAPHID_CANCEL");
    // The two bytes are the bio enrollment command and its preview form; either may carry a step.
    if (c.command == 0x09 || c.command == 0x40) bio_steps.push_back(std::to_string(c.sub_command.value_or(-1)));
  }
  // The first run gives 7, 1, the cancel, 2 and 3: sensor information, begin, the capture the
  // cancel ends, and the cancelled enrolment. The second gives 7, 1, 2 and 5 with nothing in
  // between, so the two never share the key.
  EXPECT_EQ(bio_steps, (std::vector<std::string>{"7", "1", "CTAPHID_CANCEL", "2", "3", "7", "1", "2", "5"}));
}

TEST_F(BioEnroll, ACancelSentWhileTheStartWaitsForTheKeyCallsItOff) {
  auto key = plug_bio(2);
  auto holder = fido::open_raw_device();  // another request holds the key
  ASSERT_TRUE(holder) << holder.error();
  auto enrolment = std::async(std::launch::async, [&] { return run(kind::StartBioEnroll{kVirtualKeyPin, "x"}); });
  // Not being finished after 200 ms shows that the start is held up by the open device.
  ASSERT_EQ(enrolment.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(run(kind::CancelBioEnroll{}));
  // Overwriting the result destroys the device it holds, which frees the key for the waiting
  // start.
  holder = corvyn::make_error("released");
  auto result = enrolment.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCancelled);
  // The cancel is looked at before the first command, so neither the key nor the user notices that
  // a start was made.
  EXPECT_TRUE(bio_command_bytes(*key).empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(BioEnroll, ACancelSentBeforeTheStartIsForgotten) {
  plug_bio(2);
  // A cancel with nothing to cancel succeeds. If it were remembered, the start below would end at
  // once.
  ASSERT_TRUE(run(kind::CancelBioEnroll{}));
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  EXPECT_TRUE(result) << result.error();
}

TEST_F(BioEnroll, FortyCapturesWithoutCompletionEndTheEnrolment) {
  auto key = plug_bio(2);
  std::vector<std::uint8_t> samples{0x00};
  // One good sample for the begin, then 40 of poor quality. One sample stays missing throughout,
  // so only the limit can end the run.
  samples.insert(samples.end(), 40, 0x07);
  key->queue_bio_samples(samples);
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "規定回数内に指紋の登録が完了しませんでした。再度お試しください。");
  // The limit counts captures alone; the begin's touch is not one of the 40.
  EXPECT_EQ(count_bio(*key, kCapture), 40u);
  EXPECT_EQ(count_bio(*key, kCancelEnrollment), 1u);
  EXPECT_EQ(key->fingerprint_count(), 0u);
  // The last event is still the feedback of the last capture. That the limit was reached is told
  // by the error alone.
  EXPECT_EQ(events_.back()["message"], "Fingerprint was of poor quality.");
}

TEST_F(BioEnroll, WithoutSensorInformationFourSamplesAreAnnounced) {
  auto key = plug_bio(2);
  key->fail_next(0x09, 0x2B);  // the sensor information
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(count_bio(*key, kSensorInfo), 1u);
  // The key needs 2 samples, but the total stays at the assumed 4 in every event, including the
  // last.
  for (const auto& e : events_) EXPECT_EQ(e["totalSamples"], 4);
  EXPECT_EQ(events_.front()["remainingSamples"], 4);
}

TEST_F(BioEnroll, TheStartIsTriedAgainWithTheOtherCommandByte) {
  auto key = plug_bio(2);
  key->fail_next(0x09, 0x2B);  // the sensor information (not tried again)
  key->fail_next(0x09, 0x7F);  // the first enrollBegin
  auto result = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_TRUE(result) << result.error();
  // The sensor information and the refused begin go out under 0x09. The second begin, the capture
  // and the name follow under 0x40: the byte that worked is kept for the rest of the enrolment.
  EXPECT_EQ(bio_command_bytes(*key), (std::vector<int>{0x09, 0x09, 0x40, 0x40, 0x40}));

  // The first failure meets the sensor information, the second the begin under 0x09, and the third
  // the begin under 0x40.
  key->fail_next(0x09, 0x7F);
  key->fail_next(0x09, 0x7F);
  key->fail_next(0x40, 0x2B);
  auto failed = run(kind::StartBioEnroll{kVirtualKeyPin, "x"});
  ASSERT_FALSE(failed);
  // Both starts failed, with 0x7F and then 0x2B, and the first failure is the one reported.
  EXPECT_EQ(failed.error(), "指紋登録の開始に失敗しました: CTAP2_ERR_OTHER (0x7F)");
}

// A cancel that reaches the start while it is tried again with the other command byte ends it as cancelled,
// not as a failed start.
TEST_F(BioEnroll, ACancelDuringTheSecondStartIsReportedAsTheCancel) {
  auto key = plug_bio(2);
  // Nobody touches the key, so the second start is still waiting when the cancel comes.
  key->set_user(virtual_key::UserScript::never());
  key->fail_next(0x09, 0x2B);  // the sensor information
  key->fail_next(0x09, 0x7F);  // the first enrollBegin
  auto enrolment = std::async(std::launch::async, [&] { return run(kind::StartBioEnroll{kVirtualKeyPin, "x"}); });
  // The refused begin in the log shows that the first try is over. A cancel sent earlier would
  // test the first start instead of the second.
  const auto first_start_refused = [&] {
    const auto log = key->command_log();
    return std::any_of(log.begin(), log.end(), [](const auto& c) { return c.command == 0x09 && c.sub_command == 1; });
  };
  while (!first_start_refused()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second start now waits for a finger
  ASSERT_TRUE(run(kind::CancelBioEnroll{}));
  auto result = enrolment.get();
  ASSERT_FALSE(result);
  // The refusal of the first start is at hand as well, but the cancel takes precedence over it.
  EXPECT_EQ(result.error(), kCancelled);
  EXPECT_EQ(key->fingerprint_count(), 0u);
}

TEST_F(BioEnroll, AWrongPinIsNotTriedTwice) {
  auto key = plug_bio(2);
  auto result = run(kind::StartBioEnroll{"654321", "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "指紋登録の開始に失敗しました: CTAP2_ERR_PIN_INVALID (0x31)");
  // One retry was spent. Trying again with the other command byte would send the wrong PIN a
  // second time and leave 6.
  EXPECT_EQ(key->pin_retries(), 7);
  EXPECT_EQ(events_.size(), 1u);  // only the announcement before the start
}

TEST(BioFeedback, TextsOfTheSampleStatuses) {
  // A status without a text is written as upper-case hex with no leading zero, so 0x0F becomes
  // 0xF.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "Good fingerprint capture. 0x00: CTAP2_ENROLL_FEEDBACK_FP_GOOD"},
      {0x01, "Fingerprint was too high."},
      {0x0A, "Merge failure of the capture."},
      {0x0C, "(this error number is available)"},
      {0x0E, "User did not lift the finger off the sensor."},
      {0x0F, "0xF"},
      {0xAB, "0xAB"},
  };
  // The status is printed as a number, because a uint8_t would come out as a character.
  for (const auto& [status, text] : cases) EXPECT_EQ(fido::bio_feedback_text(status), text) << int(status);
}

TEST(BioEnrollProgress, APayloadThatCannotBeWrittenOutIsNotEmitted) {
  std::vector<corvyn::Json> received;
  // The lambda captures nothing, so it converts to the plain function pointer a sink needs; the
  // vector reaches it through context.
  const EventSink sink{&received, [](void* context, std::string_view, corvyn::Json payload) {
                         static_cast<std::vector<corvyn::Json>*>(context)->push_back(std::move(payload));
                       }};
  // The message is not valid UTF-8 and so cannot be written as JSON. The event is dropped and
  // nothing is thrown at the enrolment.
  device::emit_bio_enroll_progress(sink, {"waiting_touch", 1, 2, "\xff\xfe", 255, std::nullopt});
  EXPECT_TRUE(received.empty());
  // The same sink receives a well-formed event, so the silence before it was due to the payload.
  device::emit_bio_enroll_progress(sink, {"completed", 0, 2, "ok", 0, "0a1b"});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["templateId"], "0a1b");
}

}  // namespace
}  // namespace qxv_fido_core
