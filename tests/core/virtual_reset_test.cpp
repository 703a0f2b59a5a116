// resetDevice, startResetWizard and cancelReset through the entry point, against software keys that are
// unplugged and plugged in again as a user would.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>

#include "corvyn/clock.h"
#include "model/error_texts.h"
#include "operations/device_info.h"
#include "operations/reset_wizard.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"
#include "virtual_key/pass_through.h"

namespace qxv_fido_core::fido {
namespace {

using corvyn::Json;
using namespace std::chrono_literals;

// The tests compare these texts whole with EXPECT_EQ, so any change of wording or punctuation in
// the core's messages must be repeated here. The cancel text is expected from both kinds of reset;
// the wizard also sends it as the message of its last event.
const std::string kCancelled = "初期化操作がキャンセルされました。";
const std::string kTouchTimeout = "キーのタッチが確認できず、タイムアウトしました。";
const std::string kOutsideWindow =
    "セキュリティキーの初期化は、PCに挿入してから10秒以内に実行する必要があります。再度手順をやり直してください。";
constexpr std::uint8_t kAuthenticatorReset = 0x07;

// The events a request emitted; `on_step` runs test actions (plugging keys) on the request's thread.
class Recorder {
 public:
  // Fill this before the request starts: emit() searches the map without taking the mutex, so
  // adding an entry while a wizard runs on another thread would be a data race. Actions run inside
  // the emit call, so the wizard cannot go on until the key has been plugged or unplugged.
  std::map<std::string, std::function<void()>> on_step;

  // The sink holds a raw pointer to this recorder, which must therefore outlive the request. Tests
  // that use std::async declare the recorder before the future; the future's destructor waits for
  // the task, so even an ASSERT that leaves the test early keeps the pointer valid.
  EventSink sink() { return {this, &Recorder::emit}; }

  // Hands out a copy made under the lock, so a test can inspect it while the request's thread is
  // still adding events.
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until an event with `step` arrived.
  bool wait_for(const std::string& step) {
    std::unique_lock lock(mutex_);
    // The predicate scans everything recorded so far, so an event that arrived before the call
    // counts too. The 20 seconds are real time, whatever process clock is installed, and turn a
    // hang into a failed assertion.
    return cv_.wait_for(lock, 20s, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const Json& e) { return e["step"] == step; });
    });
  }

 private:
  static void emit(void* context, std::string_view event, Json payload) {
    auto* self = static_cast<Recorder*>(context);
    EXPECT_EQ(event, "reset-progress");
    // Copied out first, because the payload is moved into the list below and the step is still
    // needed to look up the action.
    const std::string step = payload["step"];
    {
      // The lock covers only the push. The mutex is not recursive, so an action that called
      // events() while it was held would deadlock.
      std::lock_guard lock(self->mutex_);
      self->events_.push_back(std::move(payload));
    }
    self->cv_.notify_all();
    // The event is recorded and waiting threads are woken before the action runs. A thread
    // returning from wait_for() may therefore find the action still in progress.
    if (auto action = self->on_step.find(step); action != self->on_step.end()) action->second();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

// Without a name the field is present and null rather than left out, and the comparison with
// recorded events depends on that difference.
Json progress(const std::string& step, const std::string& message, const std::optional<std::string>& name) {
  return Json{{"step", step}, {"message", message}, {"targetDeviceName", name ? Json(*name) : Json(nullptr)}};
}

Json unplug_event(const std::string& name) {
  return progress("waitingForUnplug", "セキュリティキー（" + name + "）を PC から取り外してください。", name);
}
Json insert_event(const std::string& name) {
  return progress("waitingForInsert", "同じセキュリティキー（" + name + "）を USB ポートに再挿入してください。", name);
}
Json touch_event(const std::string& name) {
  return progress("waitingForTouch", "キーの LED が点滅しています。10秒以内にキー本体のセンサーをタッチしてください。", name);
}
Json error_event(const std::string& text) { return progress("error", text, std::nullopt); }

// Gives the lock back at once, so probing does not disturb the next request. False means that it
// could not be had at this moment.
bool hid_lock_free() {
  if (!HID_LOCK.try_lock()) return false;
  HID_LOCK.unlock();
  return true;
}

// Keeps its promise once a reset request was written to the key.
class ResetWatch : public virtual_key::PassThroughConnection {
 public:
  ResetWatch(std::unique_ptr<hid::HidConnection> opened, std::promise<void>& reset_written)
      : PassThroughConnection(std::move(opened)), reset_written_(reset_written) {}
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    auto written = PassThroughConnection::write(report);
    // Signals only after the inner write succeeded, so a waiting test knows that the request was
    // really passed on. A promise can be kept once: a second reset through the same promise would
    // throw std::future_error, so this suits tests that send a single one.
    if (written && virtual_key::starts_cbor_command(report, kAuthenticatorReset)) reset_written_.set_value();
    return written;
  }

 private:
  std::promise<void>& reset_written_;
};

// Dereferences the lookup unchecked, so pass only names that exist.
virtual_key::Profile profile(const std::string& name) { return *virtual_key::profile_by_name(name); }

class VirtualReset : public testing::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    set_flag(RESET_CANCELLED, false);
  }
  // Runs even when a failed ASSERT left the test body early, so a manual clock or a pending cancel
  // does not leak into the next test. Both are process-wide state.
  void TearDown() override {
    corvyn::set_process_clock(nullptr);
    set_flag(RESET_CANCELLED, false);
    VirtualBusTest::TearDown();
  }

  corvyn::Result<Json> reset_device() { return execute_request(kind::ResetDevice{}, {nullptr, noop_event_sink}); }
  corvyn::Result<Json> wizard(Recorder& recorder) { return execute_request(kind::StartResetWizard{}, recorder.sink()); }
  corvyn::Result<Json> poll() { return execute_request(kind::PollDeviceStatus{}, {nullptr, noop_event_sink}); }
  // The answer is null whether or not a reset is running; the tests call this in both situations.
  // A failed ASSERT in here returns from this helper only, not from the test that called it.
  void cancel() {
    auto answer = execute_request(kind::CancelReset{}, {nullptr, noop_event_sink});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
  }

  // The flags and the lock as they must be after any reset request.
  void expect_settled() {
    // RESET_CANCELLED is deliberately not checked: a cancel may leave it set, and the next reset
    // clears it before it starts.
    EXPECT_FALSE(flag_set(RESET_RUNNING));
    EXPECT_TRUE(hid_lock_free());
  }
};

TEST_F(VirtualReset, ResetDeviceWithinThePowerUpWindow) {
  auto clock = std::make_shared<corvyn::ManualClock>();
  // Installed before any key is plugged in, so that the time of plugging and the time of the reset
  // come from the same clock. The rows lie on both sides of the 10 second limit: 9900 ms still
  // resets the key, 10100 ms gives the outside-window text.
  corvyn::set_process_clock(clock);
  const struct {
    const char* name;
    std::chrono::milliseconds since_plug;
    virtual_key::UserScript user;
    std::string error;  // empty: the key is reset
  } cases[] = {
      {"touch at once", 0ms, virtual_key::UserScript::touch_now(), ""},
      {"touch after keep-alives, just inside the window", 9900ms, virtual_key::UserScript::touch_after(3), ""},
      {"too long after plugging in", 10100ms, virtual_key::UserScript::touch_now(), kOutsideWindow},
      {"touch denied", 0ms, virtual_key::UserScript::deny(), "初期化操作が拒否またはキャンセルされました。"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh key with its PIN set, so the PIN shows afterwards whether the reset
    // took place. It is unplugged at the end of the round because resetDevice refuses when several
    // keys are connected.
    auto key = plug("fido2-pin");
    clock->advance(c.since_plug);
    key->queue_user(c.user);
    auto answer = reset_device();
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_TRUE(answer->is_null()) << c.name;
      EXPECT_FALSE(key->pin_set()) << c.name << ": the key is back in its factory state";
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error) << c.name;
      EXPECT_TRUE(key->pin_set()) << c.name;
    }
    // Refused rows count one command as well: the request was sent to the key, and the failure did
    // not lead to a second try.
    EXPECT_EQ(key->count_commands(kAuthenticatorReset), 1u) << c.name;
    expect_settled();
    bus_->unplug(key);
  }
}

TEST_F(VirtualReset, ATouchThatNeverComesTimesOut) {
  auto slow = profile("fido2-pin");
  // This test runs on real time, so the key's own wait for a touch is cut to 300 ms to keep it
  // short.
  slow.user_presence_timeout = 300ms;
  auto key = plug(slow);
  key->set_user(virtual_key::UserScript::never());
  auto answer = reset_device();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kTouchTimeout);
  EXPECT_TRUE(key->pin_set());
  expect_settled();
}

TEST_F(VirtualReset, ResetDeviceRefusesUnlessExactlyOneKeyIsThere) {
  auto none = reset_device();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoDeviceText);

  auto first = plug("fido2-pin");
  auto second = plug("fido2");
  // A selection does not settle the matter: with two keys connected the reset is refused even
  // though one of them was chosen.
  ASSERT_TRUE(execute_request(kind::SelectDevice{second->path()}, {nullptr, noop_event_sink}));
  auto several = reset_device();
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error(), kMultipleDevicesText);
  // Both counts are unsigned, so a sum of zero means that neither key received the command.
  EXPECT_EQ(first->count_commands(kAuthenticatorReset) + second->count_commands(kAuthenticatorReset), 0u);
  expect_settled();
}

TEST_F(VirtualReset, OpeningIsTriedFourTimes) {
  // The pauses between attempts then pass on the manual clock and cost no real time.
  corvyn::set_process_clock(std::make_shared<corvyn::ManualClock>());
  auto key = plug("fido2-pin");
  bus_->fail_next_opens(key, 4);
  auto failed = reset_device();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "セキュリティキーのオープンに失敗しました。");
  EXPECT_EQ(bus_->open_attempts(key), 4);

  bus_->fail_next_opens(key, 3);
  auto answer = reset_device();
  ASSERT_TRUE(answer) << answer.error();
  // The counter runs on across both requests: four failed attempts in the first, then three
  // failures and one success in the second, 4 + 4 = 8.
  EXPECT_EQ(bus_->open_attempts(key), 8);
  EXPECT_FALSE(key->pin_set());
}

TEST_F(VirtualReset, CancelEndsTheTouchWaitAndAnEarlierCancelIsForgotten) {
  std::promise<void> reset_written;
  auto key = plug("fido2-pin");
  cancel();  // left over from an earlier run: the next reset clears it first
  key->set_user(virtual_key::UserScript::never());
  // The wrapper goes around the existing bus, so the key plugged in above stays reachable while
  // its writes are watched.
  hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(bus_, [&reset_written](auto opened) {
    return std::make_unique<ResetWatch>(std::move(opened), reset_written);
  }));
  auto written = reset_written.get_future();
  // The reset blocks until a touch or a cancel, so it needs its own thread while this one sends
  // the cancel.
  auto running = std::async(std::launch::async, [&] { return reset_device(); });
  // This wait matters: a cancel sent before the reset has cleared the old flag would be forgotten
  // with it, and the request would go on waiting for a touch.
  ASSERT_EQ(written.wait_for(20s), std::future_status::ready) << "the reset reached the key despite the old cancel";
  cancel();  // answers at once although the reset holds the key
  auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCancelled);
  expect_settled();
  // The key was told to stop waiting for the touch: it is free for the next command at once.
  const auto log = key->command_log();
  // Exactly one such message is expected, so sending the cancel repeatedly would fail the test
  // too.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& c) { return c.transport == 0x11; }), 1);
  EXPECT_TRUE(key->pin_set());
  auto info = get_device_info();
  EXPECT_TRUE(info) << info.error();
}

TEST_F(VirtualReset, WizardGuidesThroughUnplugAndReinsertAndStatusStaysQuiet) {
  auto key = plug("fido2-pin");
  const std::string name = "Corvyn Virtual FIDO2 PIN";
  Recorder recorder;
  auto running = std::async(std::launch::async, [&] { return wizard(recorder); });

  ASSERT_TRUE(recorder.wait_for("waitingForUnplug"));
  // Must come before the unplug below. The wizard cannot leave its first step while the key is
  // connected, so the poll is certain to fall within the run.
  auto quiet = poll();
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(quiet->is_null()) << "a key is connected, yet the status is held back while the wizard runs";
  bus_->unplug(key);

  ASSERT_TRUE(recorder.wait_for("waitingForInsert"));
  EXPECT_TRUE(poll()->is_null());
  // The same object returns to the bus, so its identity matches and its command log continues; the
  // single reset counted below covers the whole run.
  bus_->replug(key);

  auto answer = running.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // The whole list is compared in order, so a repeated or additional event fails the test as well
  // as a missing one.
  const std::vector<Json> expected{unplug_event(name), insert_event(name), touch_event(name),
                                   progress("success", "セキュリティキーの初期化が完了しました。", std::nullopt)};
  EXPECT_EQ(recorder.events(), expected);
  EXPECT_FALSE(key->pin_set());
  EXPECT_EQ(key->count_commands(kAuthenticatorReset), 1u);
  expect_settled();

  // With the wizard finished, the status is reported again. This shows that the silence was tied
  // to the run and not to the key.
  auto status = poll();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["deviceCount"], 1);
}

TEST_F(VirtualReset, WizardRefusesWithoutExactlyOneKey) {
  const struct {
    const char* name;
    int keys;
    std::string_view detail;
  } cases[] = {{"no key", 0, kNoDeviceText}, {"two keys", 2, kMultipleDevicesText}};
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<virtual_key::VirtualKey>> keys;
    for (int i = 0; i < c.keys; ++i) keys.push_back(plug(i == 0 ? "fido2" : "fido2-pin"));
    Recorder recorder;
    auto answer = wizard(recorder);
    // The wizard puts a prefix before the detail, whereas resetDevice returns the bare text for
    // the same two situations.
    const std::string text = "初期化対象キーの確認に失敗しました: " + std::string(c.detail);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), text) << c.name;
    EXPECT_EQ(recorder.events(), std::vector<Json>{error_event(text)}) << c.name;
    expect_settled();
    for (auto& key : keys) bus_->unplug(key);
  }
}

TEST_F(VirtualReset, CancelWhileTheWizardWaits) {
  for (const std::string step : {"waitingForUnplug", "waitingForInsert"}) {
    auto key = plug("fido2-pin");
    Recorder recorder;
    // Decides which wait the cancel hits. In the second round the key is pulled from within the
    // first event, so the wizard moves on to waiting for the insert; in the first round nothing
    // happens and it stays where it is.
    recorder.on_step["waitingForUnplug"] = [&] {
      if (step == "waitingForInsert") bus_->unplug(key);
    };
    auto running = std::async(std::launch::async, [&] { return wizard(recorder); });
    ASSERT_TRUE(recorder.wait_for(step)) << step;
    cancel();
    auto answer = running.get();
    ASSERT_FALSE(answer) << step;
    EXPECT_EQ(answer.error(), kCancelled) << step;
    const auto events = recorder.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), error_event(kCancelled)) << step;
    // Cancelled in the first wait there are the unplug event and the error, 2 in all; cancelled in
    // the second, the insert event comes between them, 3 in all.
    EXPECT_EQ(events.size(), step == "waitingForUnplug" ? 2u : 3u) << step;
    EXPECT_EQ(key->count_commands(kAuthenticatorReset), 0u) << step;
    expect_settled();
    bus_->unplug(key);
  }
}

TEST_F(VirtualReset, WizardGivesUpAfterAMinuteWithoutUnplugOrInsert) {
  auto clock = std::make_shared<corvyn::ManualClock>();
  corvyn::set_process_clock(clock);
  const struct {
    const char* name;
    bool unplug;
    std::string error;
  } cases[] = {
      {"never unplugged", false, "タイムアウトしました（キーの取り外しが検知されませんでした）。"},
      {"never inserted", true, "タイムアウトしました（キーの挿入が検知されませんでした）。"},
  };
  for (const auto& c : cases) {
    auto key = plug("fido2-pin");
    Recorder recorder;
    if (c.unplug) recorder.on_step["waitingForUnplug"] = [&] { bus_->unplug(key); };
    const auto start = clock->now();
    // The wizard runs on this thread and nothing here advances the clock, so its own waiting has
    // to move the time forward. A wait that bypassed the process clock would take a real minute.
    auto answer = wizard(recorder);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(recorder.events().back(), error_event(c.error)) << c.name;
    EXPECT_GT(clock->now() - start, 60s) << c.name;
    // In the second row the key goes at once, so the first wait adds next to nothing and the total
    // stays below 61 seconds. The two steps therefore have separate limits of a minute.
    EXPECT_LT(clock->now() - start, 61s) << c.name;
    expect_settled();
    bus_->unplug(key);
  }
}

TEST_F(VirtualReset, WizardResetsOnlyTheSameKey) {
  const std::string target_name = "Corvyn Virtual FIDO2";
  // Starts from the target's own profile, so that each row differs from it only in what the change
  // touches and the expected text can be traced to that one difference.
  const auto variant = [](std::function<void(virtual_key::Profile&)> change) {
    auto p = profile("fido2");
    change(p);
    return p;
  };
  // In the first row "  VK-fido2" with a trailing tab must equal "VK-fido2" once the blanks are
  // stripped. In the second an empty serial number does not count as a mismatch.
  const struct {
    const char* name;
    virtual_key::Profile inserted;
    std::string error;  // empty: the inserted key is reset
  } cases[] = {
      {"same model, serial with blanks around it", variant([](auto& p) { p.serial_number = "  VK-fido2\t"; }), ""},
      {"same model without a serial number", variant([](auto& p) { p.serial_number = ""; }), ""},
      {"other product", variant([](auto& p) {
         p.product_id = 0xF1AA;
         p.product_name = "Other Key";
       }),
       "初期化対象とは異なるセキュリティキーが挿入されました。\n・対象キー: Corvyn Virtual FIDO2\n・挿入されたキー: Other Key\n"
       "安全のため初期化を中止しました。"},
      {"other model", variant([](auto& p) { p.aaguid[15] = 0x7E; }),
       "初期化対象とは異なるモデルのセキュリティキーが挿入されました（AAGUIDが一致しません）。\n安全のため初期化を中止しました。"},
      {"other serial number", variant([](auto& p) { p.serial_number = "VK-other"; }),
       "シリアル番号が一致しません。\n・対象キーのシリアル: VK-fido2\n・挿入されたキーのシリアル: VK-other\n"
       "安全のため初期化を中止しました。"},
      {"other versions", variant([](auto& p) { p.versions = {"FIDO_2_0", "U2F_V2", "FIDO_2_1"}; }),
       "キーの対応プロトコルバージョンが一致しません。\n安全のため初期化を中止しました。"},
      {"PIN set meanwhile", variant([](auto& p) { p.initial_pin = virtual_key::kVirtualKeyPin; }),
       "キーのセキュリティ設定（PIN設定状態）が初期化対象と一致しません。\n安全のため初期化を中止しました。"},
  };
  for (const auto& c : cases) {
    auto target = plug("fido2");
    // A separate object even where the profile matches: the wizard must recognise the key by its
    // reported properties, and its reset count starts at zero.
    auto inserted = std::make_shared<virtual_key::VirtualKey>(c.inserted);
    Recorder recorder;
    recorder.on_step["waitingForUnplug"] = [&] { bus_->unplug(target); };
    recorder.on_step["waitingForInsert"] = [&] { bus_->plug(inserted); };
    auto answer = wizard(recorder);
    const auto events = recorder.events();
    // Guards the access to events[2] below; a shorter list would be read out of bounds.
    ASSERT_GE(events.size(), 3u) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(events[2], touch_event(target_name)) << c.name;
      EXPECT_EQ(inserted->count_commands(kAuthenticatorReset), 1u) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error) << c.name;
      // Exactly three events: on a mismatch the user is never asked to touch the key, and no reset
      // is sent to it.
      EXPECT_EQ(events, (std::vector<Json>{unplug_event(target_name), insert_event(target_name), error_event(c.error)}))
          << c.name;
      EXPECT_EQ(inserted->count_commands(kAuthenticatorReset), 0u) << c.name;
    }
    expect_settled();
    bus_->unplug(inserted);
  }
}

TEST(ResetProgress, AnAbsentClientPinOptionCountsAsNoPin) {
  ResetTargetSnapshot without;
  without.options = {{"rk", true}, {"up", true}};
  // Absent and false must compare as equal, while true must differ from absent. Otherwise a key
  // that merely leaves the option out would be taken for a different one.
  ResetTargetSnapshot unset = without;
  unset.options.emplace_back("clientPin", false);
  ResetTargetSnapshot set = without;
  set.options.emplace_back("clientPin", true);
  EXPECT_FALSE(find_client_pin_option(without));
  EXPECT_TRUE(compare_reset_targets(without, unset));
  EXPECT_FALSE(compare_reset_targets(without, set));
}

TEST(ResetProgress, APayloadThatCannotBeWrittenOutIsDroppedAndTheRestGoOn) {
  std::vector<Json> received;
  // A lambda without captures converts to the plain function pointer the sink needs, so the vector
  // travels as the context.
  const EventSink sink{&received, [](void* context, std::string_view, Json payload) {
                         static_cast<std::vector<Json>*>(context)->push_back(std::move(payload));
                       }};
  // The byte 0xFF never occurs in valid UTF-8, so this payload cannot be serialised. It is dropped
  // without an exception, and the success event sent through the same sink still arrives.
  emit_reset_progress(sink, ResetStep::WaitingForUnplug, "x", std::string("bad \xFF name"));
  emit_reset_progress(sink, ResetStep::Success, "done", std::nullopt);
  EXPECT_EQ(received, std::vector<Json>{progress("success", "done", std::nullopt)});
}

}  // namespace
}  // namespace qxv_fido_core::fido
