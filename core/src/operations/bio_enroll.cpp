/*
 * Enrols a fingerprint on a security key and reports each stage to the caller's sink.
 * start_bio_enroll takes a number, opens the key, begins the enrolment and hands over to Enroller,
 * which repeats captures until the key needs no more samples, the user cancels or the passes run
 * out. Cancelling works through two shared counters: enrolments get rising numbers, and a cancel
 * raises the mark up to which numbers count as cancelled. The capture loop tests that mark between
 * steps, while a check installed on the device covers the waits inside library calls.
 */
#include "operations/bio_enroll.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "corvyn/clock.h"
#include "corvyn/hex.h"
#include "corvyn/trim.h"
#include "device/bio_enroll_progress.h"
#include "operations/bio_library.h"
#include "transport/fido_key.h"
#include "model/library_error.h"
#include "model/pin.h"
#include "transport/statics.h"

namespace qxv_fido_core::fido {
namespace {

using namespace std::chrono_literals;
using device::BioEnrollProgress;

// Stands in when the sensor info cannot be read. It affects only the total shown in the progress
// events; the key's remaining count decides when the enrolment ends.
constexpr std::uint32_t kDefaultTotalSamples = 4;
// Failed reads use up passes too. With the 10-second capture time-out, 40 passes limit the waiting
// for touches to about 400 seconds, pauses not counted.
constexpr int kMaxCapturePasses = 40;
constexpr std::uint32_t kCaptureTimeoutMs = 10000;
constexpr auto kPauseAfterGoodSample = 900ms;
constexpr auto kPauseAfterFeedback = 800ms;
constexpr std::uint8_t kGoodSample = 0x00;
constexpr std::uint8_t kFingerNotLifted = 0x0E;
// Not taken from the key: it marks an event for a read call that itself failed, and lies outside
// the feedback table.
constexpr std::uint8_t kCaptureFailed = 0xFF;

constexpr std::string_view kWaitingTouch = "waiting_touch";
constexpr std::string_view kLiftFinger = "lift_finger";
constexpr std::string_view kCompleted = "completed";

constexpr std::string_view kPlaceFingerText = "センサーに指を置いてください";
constexpr std::string_view kTouchSensorText = "センサーに指をタッチしてください";
constexpr std::string_view kLiftAndTouchAgainText = "一度指を離してから、再度タッチしてください";
constexpr std::string_view kFingerNotLiftedText = "指が離されていません。一度指を離してください";
constexpr std::string_view kCompletedText = "指紋の登録が完了しました！";
constexpr std::string_view kCancelledText = "指紋登録がキャンセルされました。";
constexpr std::string_view kNotCompletedText = "規定回数内に指紋の登録が完了しませんでした。再度お試しください。";
constexpr std::string_view kDefaultName = "指紋";

// Indexed by the sample status, so the order is fixed. The entry for the free number 0x0C must
// stay, or 0x0D and 0x0E would get the wrong texts.
constexpr std::array<std::string_view, 15> kBioFeedbackTexts{
    "Good fingerprint capture. 0x00: CTAP2_ENROLL_FEEDBACK_FP_GOOD",
    "Fingerprint was too high.",
    "Fingerprint was too low.",
    "Fingerprint was too left.",
    "Fingerprint was too right.",
    "Fingerprint was too fast.",
    "Fingerprint was too slow.",
    "Fingerprint was of poor quality.",
    "Fingerprint was too skewed.",
    "Fingerprint was too short.",
    "Merge failure of the capture.",
    "Fingerprint already exists.",
    "(this error number is available)",
    "User did not touch/swipe the authenticator.",
    "User did not lift the finger off the sensor.",
};

struct BioEnrollDeleter {
  void operator()(fido_bio_enroll_t* e) const { fido_bio_enroll_free(&e); }
};

// The library's state of one enrolment: the new template and the progress (with the PIN/UV token the
// captures use).
struct Enrollment {
  // The template and the progress come from the same begin call and must stay together, since each
  // further capture needs both.
  BioTemplate tmpl;
  std::unique_ptr<fido_bio_enroll_t, BioEnrollDeleter> progress;

  std::uint8_t status() const { return fido_bio_enroll_last_status(progress.get()); }
  std::uint32_t remaining() const { return fido_bio_enroll_remaining_samples(progress.get()); }
  Bytes template_id() const {
    const unsigned char* id = fido_bio_template_id_ptr(tmpl.get());
    // Without an id the result is empty; otherwise the bytes are copied, so they outlive the
    // template.
    if (id == nullptr) return {};
    return Bytes(id, id + fido_bio_template_id_len(tmpl.get()));
  }
  std::string template_id_hex() const { return corvyn::hex_encode(template_id()); }
};

corvyn::Result<Enrollment> enroll_begin(OpenedFidoKey& key, const std::string& pin) {
  Enrollment e{BioTemplate(fido_bio_template_new()), {fido_bio_enroll_new(), {}}};
  if (!e.tmpl || !e.progress) return corvyn::make_error(library_error_text(FIDO_ERR_INTERNAL));
  // The begin call already waits for the first touch, which is why capture_all reads the status
  // and the remaining count before its loop.
  if (int r = fido_bio_dev_enroll_begin(key.device.get(), e.tmpl.get(), e.progress.get(), kCaptureTimeoutMs,
                                        pin.c_str());
      r != FIDO_OK) {
    return corvyn::make_error(library_error_text(r));
  }
  return e;
}

bool enrolment_cancelled(std::uint64_t number) {
  // With the mark at 3, enrolments 1 to 3 are cancelled and number 4 runs on.
  return BIO_ENROLL_CANCELLED_THROUGH.load(std::memory_order_acquire) >= number;
}

// A cancel does not shorten this sleep, so callers see it at their next test of the mark.
void pause(std::chrono::milliseconds duration) { corvyn::process_clock().sleep_for(duration); }

std::string friendly_name_or_default(const std::optional<std::string>& friendly_name) {
  if (friendly_name) {
    const std::string_view trimmed = corvyn::trim_white_space(*friendly_name);
    // A name of white space alone counts as no name and gets the default.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultName);
}

class Enroller {
 public:
  // Keeps references to the key and the sink, so both must outlive this object.
  Enroller(OpenedFidoKey& key, const EventSink& sink, std::uint32_t total, std::uint64_t number)
      : key_(key), sink_(sink), total_(total), number_(number) {}

  bool cancelled() const { return enrolment_cancelled(number_); }

  void emit(std::string_view phase, std::uint32_t remaining, std::string message, std::uint8_t status,
            std::optional<std::string> template_id = std::nullopt) const {
    device::emit_bio_enroll_progress(sink_, BioEnrollProgress{std::string(phase), remaining, total_, std::move(message),
                                                              status, std::move(template_id)});
  }

  // Ends the enrolment on the key; whatever the key answers, the enrolment is over for us.
  corvyn::Result<FingerprintEntryDto> stop(std::string_view text) const {
    key_.device.set_cancel_check(nullptr);  // the key's own cancel must get through
    (void)fido_bio_dev_enroll_cancel(key_.device.get());
    return corvyn::make_error(std::string(text));
  }

  // Touches until the key has its samples. Returns true on completion; false when the caller must stop
  // with `stop_text_`.
  bool capture_all(Enrollment& e) {
    std::uint8_t status = e.status();
    std::uint32_t remaining = e.remaining();
    // The first sample, taken by the begin call, may already satisfy the key.
    if (remaining == 0) return complete(e);
    emit(kLiftFinger, remaining, std::string(kLiftAndTouchAgainText), status);
    for (int pass = 0; pass < kMaxCapturePasses; ++pass) {
      if (cancelled()) return stopped(kCancelledText);
      // Leaves the last message up for 900 ms before the touch prompt replaces it. The second test
      // catches a cancel sent during the pause.
      if (status == kGoodSample) {
        pause(kPauseAfterGoodSample);
        if (cancelled()) return stopped(kCancelledText);
      }
      emit(kWaitingTouch, remaining, std::string(kTouchSensorText), kGoodSample);
      if (int r = fido_bio_dev_enroll_continue(key_.device.get(), e.tmpl.get(), e.progress.get(), kCaptureTimeoutMs);
          r != FIDO_OK) {
        // A cancel during the wait makes the library call fail, so the mark is tested before the
        // failure is shown as a read error.
        if (cancelled()) return stopped(kCancelledText);
        // `status` and `remaining` keep the values of the last successful call, and the next pass
        // tries again.
        emit(kWaitingTouch, remaining, fmt::format("読み取りエラー: {}", library_error_text(r)), kCaptureFailed);
        pause(kPauseAfterFeedback);
        continue;
      }
      status = e.status();
      remaining = e.remaining();
      // Completion depends on the remaining count alone, whatever the status of the last sample.
      if (remaining == 0) return complete(e);
      if (status == kGoodSample) {
        emit(kLiftFinger, remaining, std::string(kLiftAndTouchAgainText), status);
      } else if (status == kFingerNotLifted) {
        emit(kLiftFinger, remaining, std::string(kFingerNotLiftedText), status);
        pause(kPauseAfterFeedback);
      } else {
        emit(kWaitingTouch, remaining, bio_feedback_text(status), status);
        pause(kPauseAfterFeedback);
      }
    }
    return stopped(kNotCompletedText);
  }

  std::string_view stop_text() const { return stop_text_; }

 private:
  bool complete(const Enrollment& e) const {
    // The completed event is the one that carries the template id; the others leave it empty.
    emit(kCompleted, 0, std::string(kCompletedText), kGoodSample, e.template_id_hex());
    return true;
  }
  bool stopped(std::string_view text) {
    stop_text_ = text;
    return false;
  }

  OpenedFidoKey& key_;
  const EventSink& sink_;
  const std::uint32_t total_;
  const std::uint64_t number_;
  // Points at one of the constant texts above, so it owns nothing; it stays empty until
  // capture_all returns false.
  std::string_view stop_text_;
};

}  // namespace

std::string bio_feedback_text(std::uint8_t sample_status) {
  // The size test keeps the index in range: 0x0E is the last status with a text, and 0x0F comes
  // out as "0xF".
  if (sample_status < kBioFeedbackTexts.size()) return std::string(kBioFeedbackTexts[sample_status]);
  return fmt::format("0x{:X}", sample_status);
}

// fetch_add returns the value before the addition, so a counter at 4 gives number 5. Being atomic,
// it cannot give two racing callers the same number.
std::uint64_t number_enrolment() { return BIO_ENROLL_STARTED.fetch_add(1, std::memory_order_acq_rel) + 1; }

void cancel_bio_enroll() {
  // With 5 enrolments started and the mark at 3, the mark rises to 5; an enrolment numbered 6
  // afterwards is not affected.
  const std::uint64_t started = BIO_ENROLL_STARTED.load(std::memory_order_acquire);
  // A failed exchange reloads `through`, so the loop below compares against the current mark and
  // stops once that has reached `started`.
  std::uint64_t through = BIO_ENROLL_CANCELLED_THROUGH.load(std::memory_order_acquire);
  // Raised, never lowered: a cancel racing with this one may already have raised it further.
  while (through < started &&
         !BIO_ENROLL_CANCELLED_THROUGH.compare_exchange_weak(through, started, std::memory_order_acq_rel)) {
  }
}

corvyn::Result<FingerprintEntryDto> start_bio_enroll(const std::string& pin,
                                                     const std::optional<std::string>& friendly_name,
                                                     const EventSink& sink, std::optional<std::uint64_t> given_number) {
  // Numbered before waiting for the key (or earlier, by the caller), so a cancel sent while an earlier
  // enrolment still holds it counts.
  const std::uint64_t number = given_number ? *given_number : number_enrolment();
  if (enrolment_cancelled(number)) return corvyn::make_error(std::string(kCancelledText));
  auto key = open_fido_device();
  if (!key) return corvyn::make_error(key.error());
  // Opening may have waited for an earlier enrolment to release the key, so a cancel sent
  // meanwhile is caught here.
  if (enrolment_cancelled(number)) return corvyn::make_error(std::string(kCancelledText));
  if (auto allowed = check_force_pin_change(key->force_pin_change, pin); !allowed) {
    return corvyn::make_error(allowed.error());
  }

  auto sensor = read_bio_sensor_info(*key);
  const std::uint32_t total = sensor ? sensor->max_capture_samples : kDefaultTotalSamples;
  Enroller enroller(*key, sink, total, number);
  // Sent before the begin call, because that call blocks until the first touch and the user needs
  // the prompt by then.
  enroller.emit(kWaitingTouch, total, std::string(kPlaceFingerText), kGoodSample);

  // A cancel ends the key's wait for a finger at once instead of after its capture time-out.
  key->device.set_cancel_check([number] { return enrolment_cancelled(number); });
  auto enrollment = enroll_begin(*key, pin);
  if (!enrollment) {
    if (enroller.cancelled()) return corvyn::make_error(std::string(kCancelledText));
    // Copied because the retry overwrites `enrollment`; the message reports this first failure
    // even if the second attempt fails for another reason.
    const std::string first = enrollment.error();
    const auto failed = [&] { return corvyn::make_error(fmt::format("指紋登録の開始に失敗しました: {}", first)); };
    // A refused PIN is not tried again: the second attempt would cost another PIN retry.
    if (is_pin_refusal(first)) return failed();
    flip_bio_switch(*key);
    enrollment = enroll_begin(*key, pin);
    if (!enrollment) return enroller.cancelled() ? corvyn::make_error(std::string(kCancelledText)) : failed();
  }

  // On failure stop() also removes the cancel check and ends the enrolment on the key.
  if (!enroller.capture_all(*enrollment)) return enroller.stop(enroller.stop_text());
  // The fingerprint is enrolled by now; without this, a late cancel could still break off the
  // naming call below.
  key->device.set_cancel_check(nullptr);

  const std::string name = friendly_name_or_default(friendly_name);
  // Sent once; the new fingerprint is enrolled whether or not the key keeps the name.
  (void)set_bio_template_name(*key, enrollment->template_id(), name, pin);
  // Returns the name that was requested, even if the key did not store it.
  return FingerprintEntryDto{enrollment->template_id_hex(), name};
}

}  // namespace qxv_fido_core::fido
