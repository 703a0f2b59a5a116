// The 18 key-settings commands through the dispatcher, on virtual keys.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "command_fixture.h"
#include "commands/command_frame.h"
#include "commands/handlers.h"
#include "key_settings/fingerprint_names.h"
#include "test_hid_bus.h"
#include "virtual_key/cbor.h"
#include "transport/statics.h"

namespace app_test {
namespace {

namespace ks = corvyn_key_manager_lib::key_settings;

constexpr std::string_view kClient = "corvyn_key_manager_lib::device::client";
constexpr std::string_view kCommands = "corvyn_key_manager_lib::commands";
// The PIN that the "fido2-pin" and "bio" profiles already carry when they are plugged in.
const std::string kPin = "123456";

class KeySettingsCommandsTest : public KeyCommandTest {
 protected:
  // Remembers only the latest path, which the tests later need to unplug or replug the key.
  std::shared_ptr<virtual_key::VirtualKey> plug(const std::string& profile) {
    path_ = bus_->plug(profile);
    return bus_->key(path_);
  }
  // Asks through the list command, so it costs the key a request of its own. ASSERT cannot be used
  // in a function that returns a value; if the listing fails, at() throws and ends the test.
  std::string template_of(std::size_t index) {
    auto listed = call("list_fingerprints", {{"pin", kPin}});
    EXPECT_TRUE(listed.resolved) << listed.value.dump();
    return listed.value.at(index).at("templateId").get<std::string>();
  }

  std::string path_;
};

// One row of the command table. The loop plugs in the profile, calls args to prepare the key and
// build the arguments, runs the command, and hands the reply and the key to check.
struct CommandCase {
  std::string command;
  std::string profile;
  std::function<Json(virtual_key::VirtualKey&)> args;  // also sets the key up
  std::string operation;                                // the request kind the client logged
  std::function<void(const Json& reply, virtual_key::VirtualKey&)> check;
};

Json no_args(virtual_key::VirtualKey&) { return Json::object(); }
// The arguments are copied into the returned function, because the parameter is gone by the time
// the loop calls it.
std::function<Json(virtual_key::VirtualKey&)> fixed(Json args) {
  return [args](virtual_key::VirtualKey&) { return args; };
}

TEST_F(KeySettingsCommandsTest, EachCommandSendsItsKindAndAnswersTheDecodedReply) {
  const std::vector<CommandCase> cases = {
      {"set_pin", "fido2", fixed({{"pin", "abcd"}}), "setPin",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_TRUE(key.pin_set()); }},
      {"change_pin", "fido2-pin", fixed({{"currentPin", kPin}, {"newPin", "654321"}}), "changePin",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_EQ(key.pin_retries(), 8); }},
      {"get_pin_retries", "fido2-pin", no_args, "getPinRetries", [](const Json& r, auto&) { EXPECT_EQ(r, 8); }},
      {"set_min_pin_length", "fido2-pin", fixed({{"pin", kPin}, {"minLength", 6}}), "setMinPinLength",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_EQ(key.min_pin_length(), 6); }},
      {"force_change_pin", "fido2-pin", fixed({{"pin", kPin}}), "forceChangePin",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_TRUE(key.force_pin_change()); }},
      {"toggle_always_uv", "fido2-pin", fixed({{"pin", kPin}}), "toggleAlwaysUv",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_TRUE(key.always_uv()); }},
      {"get_passkey_metadata", "fido2-pin",
       [](auto& key) { EXPECT_TRUE(key.seed_passkeys(2).ok()); return Json{{"pin", kPin}}; }, "getPasskeyMetadata",
       [](const Json& r, auto&) {
         // Comparing the dumped text fixes the member order too. The two seeded passkeys are
         // counted as existing and leave room for 23 more.
         EXPECT_EQ(r.dump(), R"({"existingResidentCredentialsCount":2,"maxPossibleRemainingResidentCredentialsCount":23})");
       }},
      {"list_passkeys", "fido2-pin",
       [](auto& key) { EXPECT_TRUE(key.seed_passkeys(1).ok()); return Json{{"pin", kPin}}; }, "listPasskeys",
       [](const Json& r, auto&) {
         ASSERT_EQ(r.size(), 1u);
         std::vector<std::string> members;
         for (const auto& [name, value] : r[0].items()) members.push_back(name);
         EXPECT_EQ(members, (std::vector<std::string>{"credentialId", "rpId", "rpName", "userName", "userDisplayName",
                                                      "userId", "rpidHash"}));
         EXPECT_EQ(r[0]["rpId"], "rp-1.example");
         EXPECT_EQ(r[0]["userName"], "user-1@example.com");
         // The id is written in hex, so 64 characters stand for 32 bytes.
         EXPECT_EQ(r[0]["credentialId"].get<std::string>().size(), 64u);
       }},
      {"delete_passkey", "fido2-pin",
       [this](auto& key) {
         // Two passkeys are seeded and one is deleted, so the remaining count of 1 shows that only
         // the named one went. The id comes from a real listing, since the key chooses it.
         EXPECT_TRUE(key.seed_passkeys(2).ok());
         auto listed = call("list_passkeys", {{"pin", kPin}});
         return Json{{"credentialId", listed.value.at(0).at("credentialId")}, {"pin", kPin}};
       },
       "deletePasskey",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_EQ(key.resident_credential_count(), 1u); }},
      {"get_bio_sensor_info", "bio", no_args, "getBioSensorInfo",
       [](const Json& r, auto&) {
         EXPECT_EQ(r.dump(), R"({"fingerprintKind":"touch","maxCaptureSamples":4,"maxNameLength":15})");
       }},
      {"list_fingerprints", "bio", fixed({{"pin", kPin}}), "listFingerprints",
       [](const Json& r, auto& key) { EXPECT_EQ(r.size(), key.fingerprint_count()); }},
      {"set_fingerprint_name", "bio",
       [this](auto&) {
         // A rename needs an existing fingerprint, so the setup enrols one first. The blanks
         // around the new name must be gone by the time it reaches the key.
         EXPECT_TRUE(call("start_bio_enroll", {{"pin", kPin}}).resolved);
         return Json{{"templateId", template_of(0)}, {"name", "  Thumb  "}, {"pin", kPin}};
       },
       "setFingerprintName",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_EQ(key.fingerprint_names().at(0), "Thumb"); }},
      {"remove_fingerprint", "bio",
       [this](auto&) {
         EXPECT_TRUE(call("start_bio_enroll", {{"pin", kPin}}).resolved);
         return Json{{"templateId", template_of(0)}, {"pin", kPin}};
       },
       "removeFingerprint",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_EQ(key.fingerprint_count(), 0u); }},
      {"start_bio_enroll", "bio", fixed({{"pin", kPin}, {"friendlyName", nullptr}}), "startBioEnroll",
       [this](const Json& r, auto& key) {
         // With a null name the key's own name is answered. The template id is two bytes, written
         // as four hex digits.
         EXPECT_EQ(r["friendlyName"], key.fingerprint_names().back());
         EXPECT_EQ(r["templateId"].get<std::string>().size(), 4u);
         // Events pile up over all the cases of this test, so only the last one is sure to belong
         // to this enrolment.
         const auto events = shell_->emitted();
         ASSERT_FALSE(events.empty());
         EXPECT_EQ(events.back().event, "bio-enroll-progress");
         EXPECT_EQ(events.back().payload["phase"], "completed");
       }},
      {"cancel_bio_enroll", "bio", no_args, "cancelBioEnroll", [](const Json& r, auto&) { EXPECT_TRUE(r.is_null()); }},
      {"reset_device", "fido2-pin", no_args, "resetDevice",
       [](const Json& r, auto& key) { EXPECT_TRUE(r.is_null()); EXPECT_FALSE(key.pin_set()); }},
      {"cancel_reset", "fido2-pin", no_args, "cancelReset", [](const Json& r, auto&) { EXPECT_TRUE(r.is_null()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Removing the previous key leaves exactly one on the bus. Each case starts with a newly
    // plugged key, so a changed PIN or seeded passkeys do not carry over to the next command.
    bus_->unplug(path_);
    auto key = plug(c.profile);
    // The setup runs before the log capture starts. Some setups send requests themselves, and
    // those would otherwise be the first line found below.
    const Json args = c.args(*key);
    LogCapture log;
    auto answer = call(c.command, args);
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    c.check(answer.value, *key);
    const auto info = log.messages("INFO", kClient);
    ASSERT_FALSE(info.empty());
    // Only the first logged request is compared; it has to be the kind that belongs to the
    // command.
    EXPECT_EQ(info.front(), "Request: " + c.operation);
  }
}

TEST_F(KeySettingsCommandsTest, TheResetWizardFollowsTheKeyOutAndBackInAndRefusesAnotherKey) {
  using namespace std::chrono_literals;
  auto key = plug("fido2-pin");
  // The wizard's call blocks until it has finished, so the key has to be moved from a second
  // thread. Waiting for the first event makes sure the wizard has seen the key before it
  // disappears.
  std::thread user([&] {
    ASSERT_TRUE(shell_->wait_for_events(1));  // waitingForUnplug
    path_ = bus_->replug(path_, 500ms);
  });
  auto reset = call("start_reset_wizard");
  // path_ is written by the thread, so it must not be read again before this join.
  user.join();
  ASSERT_TRUE(reset.resolved) << reset.value.dump();
  EXPECT_TRUE(reset.value.is_null());
  // The same key object is back on the bus, so its missing PIN proves that the reset reached it.
  EXPECT_FALSE(key->pin_set());
  std::vector<std::string> steps;
  for (const auto& e : shell_->emitted()) {
    EXPECT_EQ(e.event, "reset-progress");
    // Each step before the end names the key being reset; the success event is left out of that
    // check.
    if (e.payload["step"] != "success") {
      EXPECT_EQ(e.payload["targetDeviceName"], "Corvyn Virtual FIDO2 PIN");
    }
    steps.push_back(e.payload["step"].get<std::string>());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"waitingForUnplug", "waitingForInsert", "waitingForTouch", "success"}));

  // Another key comes back: refused, and the text keeps its line breaks.
  key->set_user(virtual_key::UserScript::touch_now());
  ASSERT_TRUE(key->seed_passkeys(1).ok());
  // The first run's events are still in the list, so the second thread waits for one more than
  // there are now, which is the first event of the new run.
  const auto before = shell_->emitted().size();
  std::thread swap([&] {
    ASSERT_TRUE(shell_->wait_for_events(before + 1));
    bus_->unplug(path_);
    // For half a second the bus holds no key, so the swap looks to the wizard like a removal
    // followed by an insertion.
    std::this_thread::sleep_for(500ms);
    path_ = bus_->plug("fido2");
  });
  auto refused = call("start_reset_wizard");
  swap.join();
  ASSERT_FALSE(refused.resolved);
  EXPECT_TRUE(refused.error().ends_with("安全のため初期化を中止しました。")) << refused.error();
  EXPECT_NE(refused.error().find('\n'), std::string::npos) << refused.error();
  // The failure is told twice with the same text: as the last progress event and as the command's
  // error.
  EXPECT_EQ(shell_->emitted().back().payload["step"], "error");
  EXPECT_EQ(shell_->emitted().back().payload["message"], refused.error());
}

TEST_F(KeySettingsCommandsTest, ErrorsOfTheCoreAreAnsweredUnchanged) {
  // No key at all: every command that opens a key answers the core's own text; the cancels resolve null.
  const std::string none = "FIDO セキュリティキーが接続されていません。";
  // set_min_pin_length is sent without a PIN and still gets the answer about the missing key, so
  // the PIN is an optional argument there.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"set_pin", {{"pin", "abcd"}}},
      {"change_pin", {{"currentPin", "1234"}, {"newPin", "5678"}}},
      {"set_min_pin_length", {{"minLength", 6}}},
      {"force_change_pin", {{"pin", "1234"}}},
      {"toggle_always_uv", {{"pin", "1234"}}},
      {"get_passkey_metadata", {{"pin", "1234"}}},
      {"list_passkeys", {{"pin", "1234"}}},
      {"delete_passkey", {{"credentialId", "00"}, {"pin", "1234"}}},
      {"get_bio_sensor_info", Json::object()},
      {"list_fingerprints", {{"pin", "1234"}}},
      {"remove_fingerprint", {{"templateId", "00"}, {"pin", "1234"}}},
      {"start_bio_enroll", {{"pin", "1234"}}},
  };
  for (const auto& [command, args] : cases) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.resolved) << command;
    // The error is the bare text, with no prefix naming the command.
    EXPECT_EQ(answer.value, none) << command;
  }
  // Cancelling needs no key and nothing running, so neither command may fail on an empty bus.
  for (const std::string command : {"cancel_bio_enroll", "cancel_reset"}) {
    auto answer = call(command);
    EXPECT_TRUE(answer.resolved && answer.value.is_null()) << command << " " << answer.value.dump();
  }

  // A wrong PIN: the core's text with the CTAP status the page's error mapper reads.
  plug("fido2-pin");
  // This is the first key in this test, and the wrong PIN costs it one try: the retry counter goes
  // from 8 to 7, which the last check reads back.
  auto wrong = call("change_pin", {{"currentPin", "000000"}, {"newPin", "654321"}});
  ASSERT_FALSE(wrong.resolved);
  EXPECT_TRUE(wrong.error().starts_with("PIN の変更に失敗しました: ")) << wrong.error();
  EXPECT_NE(wrong.error().find("0x31"), std::string::npos) << wrong.error();
  EXPECT_EQ(call("get_pin_retries").value, 7);
}

TEST_F(KeySettingsCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  // No key is plugged in for this test. Were the arguments passed on unchecked, the answer would
  // be the core's text about a missing key and not the one expected here.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"minLength", 256}}, "invalid value: integer `256`, expected u8"},
      {{{"minLength", -1}}, "invalid value: integer `-1`, expected u8"},
      {{{"minLength", 4.5}}, "invalid type: floating point `4.5`, expected u8"},
      {Json::object(), "command set_min_pin_length missing required key minLength"},
  };
  for (const auto& [args, detail] : cases) {
    auto answer = call("set_min_pin_length", args);
    EXPECT_EQ(answer.error(), "invalid args `minLength` for command `set_min_pin_length`: " + detail);
  }
  // 0 and 255 reach the core (which finds no key).
  for (int length : {0, 255}) {
    // These are the two ends of the u8 range. Decoding checks only the range, so even 0 passes it
    // and the core is the one to answer.
    EXPECT_EQ(call("set_min_pin_length", {{"minLength", length}}).error(), "FIDO セキュリティキーが接続されていません。");
  }
}

// A cancel whose blocking task panics.
asio::awaitable<void> cancel_with_failing_task(corvyn_key_manager_lib::shell::CommandCall call) {
  // The result type is spelled out because the body only throws, and it would otherwise be deduced
  // as void.
  auto task = corvyn_key_manager_lib::commands::resolve_null_after_blocking(std::move(call), []() -> bool {
    throw std::runtime_error("flag store unavailable");
  });
  co_await std::move(task);
}

TEST_F(KeySettingsCommandsTest, CancelCommandsResolveNullWhenTheirTaskFails) {
  install_panic_hook_once();
  // The call carries the name cancel_reset but is handed to the failing coroutine instead of the
  // registered handler. The coroutine owns the call, so the answer has to come from the code under
  // test even after the throw.
  auto answer = run_call("cancel_reset", Json::object(), [](corvyn_key_manager_lib::shell::CommandCall call) {
    corvyn_key_manager_lib::runtime::spawn(cancel_with_failing_task(std::move(call)));
  });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->resolved) << answer->value.dump();
  EXPECT_TRUE(answer->value.is_null());
  // The failure path must not answer a second time after the null has been sent.
  EXPECT_EQ(answer->answers, 1);
}

TEST_F(KeySettingsCommandsTest, FingerprintNamesStandInForTheKeysAndFollowItsChanges) {
  auto key = plug("bio");
  // Enrolment: a name with blanks around it is returned and stored without them.
  auto thumb = call("start_bio_enroll", {{"pin", kPin}, {"friendlyName", "  Thumb  "}});
  ASSERT_TRUE(thumb.resolved) << thumb.value.dump();
  EXPECT_EQ(thumb.value["friendlyName"], "Thumb");
  // The key chooses the template id, so it is taken from the reply and used for the rest of the
  // test.
  const std::string thumb_id = thumb.value["templateId"];
  EXPECT_EQ(ks::load_fingerprint_names(app_)->at(thumb_id), "Thumb");

  // A key that refuses the rename: the command still succeeds, logs the key's error, keeps the local name.
  // The sensor information says it stores no names (maxTemplateFriendlyName 0).
  virtual_key::Bytes no_names{0x00};
  // The planted reply is a zero status byte followed by this CBOR map, whose member 8 is the
  // length allowed for names.
  const auto info = virtual_key::Cbor::map({{2, 1}, {3, 4}, {8, 0}}).encode();
  no_names.insert(no_names.end(), info.begin(), info.end());
  // Only the next answer to command 0x09 is replaced. The listing further down uses the real key
  // again.
  key->reply_next(0x09, no_names);
  LogCapture log;
  auto renamed = call("set_fingerprint_name", {{"templateId", thumb_id}, {"name", " Left thumb "}, {"pin", kPin}});
  ASSERT_TRUE(renamed.resolved) << renamed.value.dump();
  EXPECT_TRUE(renamed.value.is_null());
  const auto warnings = log.messages("WARN", kCommands);
  // Exactly one warning is expected: the key's refusal is logged, and the local store, which kept
  // the name, adds nothing.
  ASSERT_EQ(warnings.size(), 1u) << log.text();
  EXPECT_TRUE(warnings[0].starts_with("[set_fingerprint_name] Security key hardware rename skipped/failed (")) << warnings[0];
  EXPECT_EQ(warnings[0], "[set_fingerprint_name] Security key hardware rename skipped/failed (KEY_DOES_NOT_SUPPORT_"
                         "FRIENDLY_NAME: このセキュリティキーはハードウェア内への指紋名保存に対応していません。), stored "
                         "in local database.");
  // The two stores now differ: the key still says "Thumb" and the local one "Left thumb". The
  // listing shows the local name.
  EXPECT_EQ(key->fingerprint_names().at(0), "Thumb");
  auto listed = call("list_fingerprints", {{"pin", kPin}});
  ASSERT_TRUE(listed.resolved);
  EXPECT_EQ(listed.value.at(0)["friendlyName"], "Left thumb");

  // A blank stored name leaves the key's own; an unreadable store leaves the key's names alone.
  ASSERT_TRUE(call("set_fingerprint_name", {{"templateId", thumb_id}, {"name", "   "}, {"pin", kPin}}).resolved);
  // The three blanks are trimmed to an empty name, which is stored and not erased. An empty local
  // name does not cover the key's own in the listing.
  EXPECT_EQ(ks::load_fingerprint_names(app_)->at(thumb_id), "");
  // (the key holds the blank name too, which the core reports as "指紋 1")
  EXPECT_EQ(call("list_fingerprints", {{"pin", kPin}}).value.at(0)["friendlyName"], "指紋 1");
  // This writes only to the local store, so "Local" in the listing cannot come from the key.
  ASSERT_TRUE(ks::store_fingerprint_name(app_, thumb_id, "Local").ok());
  EXPECT_EQ(call("list_fingerprints", {{"pin", kPin}}).value.at(0)["friendlyName"], "Local");
  // The text is cut short and does not parse. The listing then goes without local names instead of
  // failing, so the earlier "Local" no longer appears.
  std::ofstream(*ks::fingerprints_json_path(app_)) << "[";
  EXPECT_EQ(call("list_fingerprints", {{"pin", kPin}}).value.at(0)["friendlyName"], "指紋 1");

  // A wrong PIN removes nothing: neither the fingerprint nor its local name.
  ASSERT_TRUE(ks::store_fingerprint_name(app_, thumb_id, "Kept").ok());
  // The key has to agree first, and only then may the local name go. In the other order a mistyped
  // PIN would lose the name of a fingerprint that is still on the key.
  auto refused = call("remove_fingerprint", {{"templateId", thumb_id}, {"pin", "000000"}});
  ASSERT_FALSE(refused.resolved);
  EXPECT_TRUE(refused.error().starts_with("指紋の削除に失敗しました: ")) << refused.error();
  EXPECT_EQ(ks::load_fingerprint_names(app_)->at(thumb_id), "Kept");
  ASSERT_TRUE(call("remove_fingerprint", {{"templateId", thumb_id}, {"pin", kPin}}).resolved);
  EXPECT_FALSE(ks::load_fingerprint_names(app_)->contains(thumb_id));
  EXPECT_EQ(key->fingerprint_count(), 0u);
}

// A rename succeeds when either the local store or the key keeps the name; only the store that failed while
// the other kept the name is logged. Kept by neither, the name would be lost: the call fails with the store's
// error.
TEST_F(KeySettingsCommandsTest, AFingerprintNameKeptNowhereFailsWithTheLocalStoresError) {
  auto key = plug("bio");
  auto thumb = call("start_bio_enroll", {{"pin", kPin}, {"friendlyName", "Thumb"}});
  ASSERT_TRUE(thumb.resolved) << thumb.value.dump();
  const std::string thumb_id = thumb.value["templateId"];
  // A directory where the names file belongs: the local store cannot read or write it.
  std::filesystem::remove(*ks::fingerprints_json_path(app_));
  // A directory gives a read error, not damaged content, so the store never moves it aside and
  // every later attempt fails the same way.
  std::filesystem::create_directory(*ks::fingerprints_json_path(app_));
  // The probe fetches the exact error text that the command is expected to answer below.
  const auto store_error = ks::store_fingerprint_name(app_, thumb_id, "probe");
  ASSERT_FALSE(store_error.ok());

  struct Case {
    std::string label;
    bool key_refuses;
    std::optional<std::string> error;  // none: resolves null
    std::string warning_start;         // the one Warn line, or none
  };
  // The refusing case uses up its planted reply, so the second rename reaches the real key and can
  // be kept there.
  const std::vector<Case> cases = {
      {"neither keeps it", true, store_error.error(), ""},
      {"only the key keeps it", false, std::nullopt, "[set_fingerprint_name] Storing the local name failed: "},
  };
  const std::string name = "Index";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.key_refuses) {
      // The sensor information says the key stores no names (maxTemplateFriendlyName 0).
      virtual_key::Bytes no_names{0x00};
      const auto info = virtual_key::Cbor::map({{2, 1}, {3, 4}, {8, 0}}).encode();
      no_names.insert(no_names.end(), info.begin(), info.end());
      key->reply_next(0x09, no_names);
    }
    LogCapture log;
    auto renamed = call("set_fingerprint_name", {{"templateId", thumb_id}, {"name", name}, {"pin", kPin}});
    if (c.error) {
      ASSERT_FALSE(renamed.resolved) << renamed.value.dump();
      EXPECT_EQ(renamed.error(), *c.error);
    } else {
      ASSERT_TRUE(renamed.resolved) << renamed.value.dump();
      EXPECT_TRUE(renamed.value.is_null());
      // The local store still fails here, so the name on the key is the only copy and the reason
      // the command may resolve.
      EXPECT_EQ(key->fingerprint_names().at(0), name);
    }
    const auto warnings = log.messages("WARN", kCommands);
    if (c.warning_start.empty()) {
      // When neither side keeps the name, the error is already in the answer, so no warning is
      // logged beside it.
      EXPECT_TRUE(warnings.empty()) << log.text();
    } else {
      ASSERT_EQ(warnings.size(), 1u) << log.text();
      EXPECT_TRUE(warnings[0].starts_with(c.warning_start)) << warnings[0];
    }
  }
}

// A cancel sent after a start ends that start, even when the cancel runs before the start's blocking task
// has begun its request (held back here until the cancel has been answered).
TEST_F(KeySettingsCommandsTest, ACancelSentRightAfterAStartEndsItBeforeItsTaskRuns) {
  auto key = plug("bio");
  // Two signals hold the order: the hook reports through the first that the task has started, and
  // the test lets it go on through the second.
  std::promise<void> reached;
  std::promise<void> release;
  // The hook captures the future by copy, which a plain std::future would not allow.
  std::shared_future<void> released = release.get_future().share();
  corvyn_key_manager_lib::commands::set_bio_enroll_task_hook([&reached, released] {
    reached.set_value();
    released.wait();
  });
  // The start cannot be answered while its task is held back, so it runs on a thread of its own
  // while this one sends the cancel.
  auto start = std::async(std::launch::async, [&] {
    return invoke(app_, "start_bio_enroll", {{"pin", kPin}, {"friendlyName", "Thumb"}});
  });
  reached.get_future().wait();
  // The cancel is answered completely while the start is still waiting, so it finds no running
  // request to stop. It must be remembered for the start that was already sent.
  auto cancel = call("cancel_bio_enroll");
  release.set_value();
  const auto started = start.get();
  // The hook refers to a local promise and would stay set for later tests, so it is cleared before
  // this test returns.
  corvyn_key_manager_lib::commands::set_bio_enroll_task_hook(nullptr);
  EXPECT_TRUE(cancel.resolved && cancel.value.is_null()) << cancel.value.dump();
  ASSERT_TRUE(started.answer) << "the start was not answered";
  EXPECT_FALSE(started.answer->resolved) << started.answer->value.dump();
  EXPECT_EQ(started.answer->value, "指紋登録がキャンセルされました。");
  // The error text alone would not show whether the key had taken a fingerprint, so its count is
  // checked as well.
  EXPECT_EQ(key->fingerprint_count(), 0u);
}

TEST_F(KeySettingsCommandsTest, AnEnrolmentWithoutANameDropsAStaleNameUnderItsTemplateId) {
  plug("bio");
  // Every template id the key can give already carries a name left from an earlier fingerprint.
  ks::FingerprintNames stale;
  // The ids are two bytes written as four lower-case hex digits, which makes 65536 of them, from
  // "0000" to "ffff". Whatever id the key picks, a stale name is waiting under it.
  for (int id = 0; id < 0x10000; ++id) stale[fmt::format("{:04x}", id)] = "stale";
  // The map is written in one go, since storing name by name would rewrite the whole file 65536
  // times.
  std::ofstream(*ks::fingerprints_json_path(app_)) << *ks::fingerprint_names_to_json(stale);

  // A name made only of blanks counts as no name.
  auto enrolled = call("start_bio_enroll", {{"pin", kPin}, {"friendlyName", " "}});
  ASSERT_TRUE(enrolled.resolved) << enrolled.value.dump();
  EXPECT_NE(enrolled.value["friendlyName"], "stale");
  const auto names = *ks::load_fingerprint_names(app_);
  // Exactly one member is gone, leaving 65535, so the names under all other ids were left alone.
  EXPECT_EQ(names.size(), stale.size() - 1);
  EXPECT_FALSE(names.contains(enrolled.value["templateId"].get<std::string>()));
  // Local names take precedence in the listing, so a stale one left under this id would show up
  // here on the new fingerprint.
  EXPECT_NE(call("list_fingerprints", {{"pin", kPin}}).value.at(0)["friendlyName"], "stale");
}

}  // namespace
}  // namespace app_test
