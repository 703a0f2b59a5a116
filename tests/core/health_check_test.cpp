// The health check: its pure rules (PIN quality, items, overall level) and whole checks through
// execute_request on software keys, with the live test's failures and the ledger match.
#include <fido.h>
#include <fido/config.h>
#include <gtest/gtest.h>

#include <mutex>

#include "corvyn/hex.h"
#include "hid/fido_bridge.h"
#include "operations/health_check.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;
using fido::PinQuality;
// Hands made-up findings to the rule functions first, then runs RunHealthCheck requests against a
// software key and reads the report by item id. The fixture's check() sends the request with
// recorder_ as its sink, so progress steps pile up over a whole test, and anchor() makes a
// credential for the ledger tests to look for. Failures of the live test are scripted on the key
// before a check. To prove what was not asked, tests clear the key's command log right before the
// check and search it afterwards.
const std::string kPin = virtual_key::kVirtualKeyPin;
constexpr std::uint8_t kMakeCredential = 0x01;
constexpr std::uint8_t kGetAssertion = 0x02;
constexpr std::uint8_t kClientPin = 0x06;

// Keeps every event it is handed.
struct RecordingSink {
  // Guards the appends, so events may arrive from more than one thread. Tests read steps without
  // it, after the request has returned.
  std::mutex mutex;
  std::vector<std::string> steps;
  // Static because EventSink takes a plain function and a context pointer, through which the
  // recorder is found again.
  static void emit(void* context, std::string_view event, Json payload) {
    auto* self = static_cast<RecordingSink*>(context);
    std::lock_guard lock(self->mutex);
    // Events with other names are dropped. A progress event without a step throws.
    if (event == "health-check-progress") self->steps.push_back(payload.at("step").get<std::string>());
  }
  // The sink holds a bare pointer to this recorder, which must therefore outlive the request.
  EventSink sink() { return EventSink{this, &RecordingSink::emit}; }
};

TEST(HealthRules, PinQualityOverItsCharacters) {
  const struct {
    // One element per character, so the four kana count as four equal characters and not as a row
    // of bytes.
    std::u32string pin;
    PinQuality quality;
  } cases[] = {
      {U"1", PinQuality::Ok},          {U"111111", PinQuality::Repeated}, {U"ああああ", PinQuality::Repeated},
      {U"12", PinQuality::Ok},         {U"123456", PinQuality::Sequential}, {U"987654", PinQuality::Sequential},
      {U"890", PinQuality::Ok},        // no wrap from 9 to 0
      {U"1212", PinQuality::Pattern},  {U"abcabc", PinQuality::Pattern},    {U"12121", PinQuality::Ok},
      {U"abab", PinQuality::Pattern},  {U"135790", PinQuality::Ok},         {U"abcab", PinQuality::Ok},
      {U"a1b2c3", PinQuality::Ok},     {U"１２３４", PinQuality::Ok},         // full-width digits are not digits
  };
  // Two characters are too few for a sequence, so "12" is fine. A pattern must fill the whole PIN:
  // "1212" is "12" twice, but "12121" leaves one character over, and so does "abcab" fall short of
  // a second "abc".
  for (const auto& c : cases) EXPECT_EQ(fido::pin_quality(c.pin), c.quality);
}

TEST(HealthRules, FatalErrorsAreTheRefusedPin) {
  // The refusal is recognised within a text, both as a status name with its code and inside a
  // longer log line. A denied touch has a code as well but does not end the check.
  EXPECT_TRUE(fido::is_fatal_health_error("CTAP2_ERR_PIN_INVALID (0x31)"));
  EXPECT_TRUE(fido::is_fatal_health_error("response_status err = 0x34 CTAP2_ERR_PIN_AUTH_BLOCKED"));
  EXPECT_FALSE(fido::is_fatal_health_error("CTAP2_ERR_OPERATION_DENIED (0x27)"));
}

// The starting point of the rule tests: a key with a PIN, a minimum length of 4 that can be
// raised, and credential management. Tests change single fields from here.
DeviceInfoDto pin_key_info() {
  DeviceInfoDto info;
  info.has_pin = true;
  info.min_pin_length = 4;
  info.supports_set_min_pin_length = true;
  info.supports_cred_mgmt = true;
  return info;
}

// Joins id and code, so that one comparison covers which items exist, what they say and their
// order.
std::vector<std::string> codes(const std::vector<HealthCheckItemDto>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id + ":" + i.code);
  return out;
}

// Returns a reference into items, which must stay alive while it is used. A missing id throws, so
// the test fails there.
const HealthCheckItemDto& item_with_id(const std::vector<HealthCheckItemDto>& items, std::string_view id) {
  for (const auto& i : items) {
    if (i.id == id) return i;
  }
  throw std::runtime_error("no item " + std::string(id));
}

TEST(HealthRules, PinRowsAreTriedTopToBottom) {
  struct Case {
    // Empty means that the retries could not be told, which is not the same as 0.
    std::optional<std::int32_t> retries;
    bool has_pin;
    bool force_change;
    const char* code;
    std::optional<std::uint32_t> value;
  };
  // Rows overlap on purpose to show which wins. No PIN beats any retry count, 0 and below is
  // blocked, and 3 retries are reported as low even when a change is forced. At 4 the forced
  // change comes first, and it also beats an unknown count.
  const Case cases[] = {
      {8, false, false, "pinNotSet", {}},  {0, true, false, "pinBlocked", {}},   {-2, true, false, "pinBlocked", {}},
      {3, true, true, "pinRetriesLow", 3}, {4, true, true, "pinForceChange", {}}, {4, true, false, "pinOk", 4},
      {{}, true, false, "pinOkUnknownRetries", {}}, {{}, true, true, "pinForceChange", {}},
  };
  for (const auto& c : cases) {
    fido::HealthFindings f;
    f.info = pin_key_info();
    f.info.has_pin = c.has_pin;
    f.info.force_pin_change = c.force_change;
    f.pin_retries = c.retries;
    f.live = {"liveOk", {}};
    const auto items = fido::health_items(f);
    // The PIN item is expected in first place whatever its code.
    EXPECT_EQ(items[0].code, c.code);
    EXPECT_EQ(items[0].value, c.value) << c.code;
  }
}

TEST(HealthRules, MeasuredItemsCarryTheirFigures) {
  fido::HealthFindings f;
  f.info = pin_key_info();
  f.info.supports_bio = true;
  // No attempts are left, so the item says locked although two fingerprints are read below.
  f.info.uv_retries = 0;
  f.use_pin = true;
  // One below the recommended 6, which the item carries as its limit.
  f.pin_length = 5;
  f.quality = PinQuality::Pattern;
  f.pin_retries = 8;
  // 25 passkeys stored and no room for more gives passkeyFull, with 25 as the value and no limit.
  f.passkeys = corvyn::Result<PasskeyMetadataDto>(PasskeyMetadataDto{25, 0});
  f.fingerprints = corvyn::Result<std::size_t>(2);
  f.live = {"liveRegistrationFailed", "CTAP2_ERR_OPERATION_DENIED (0x27)"};
  f.ledger.kind = fido::LedgerMatch::Kind::SameModel;
  f.ledger.same_model_count = 3;
  const auto items = fido::health_items(f);
  EXPECT_EQ(codes(items), (std::vector<std::string>{"pin:pinOk", "pinLength:pinLengthShort", "pinQuality:pinWeakPattern",
                                                    "minPinLength:minPinLengthShort", "fingerprint:fingerprintLocked",
                                                    "passkeySlots:passkeyFull", "liveTest:liveRegistrationFailed",
                                                    "mdsStatus:mdsNotAvailable", "ledgerStatus:ledgerSameModelUnverified"}));
  EXPECT_EQ(item_with_id(items, "pinLength").limit, 6u);
  EXPECT_EQ(item_with_id(items, "passkeySlots").value, 25u);
  EXPECT_FALSE(item_with_id(items, "passkeySlots").limit);
  EXPECT_EQ(item_with_id(items, "liveTest").detail, "CTAP2_ERR_OPERATION_DENIED (0x27)");
  EXPECT_EQ(item_with_id(items, "ledgerStatus").value, 3u);
  // One item that calls for action decides the whole, however many milder ones stand beside it.
  EXPECT_EQ(fido::overall_health_level(items), HealthLevel::Action);

  f.info.supports_set_min_pin_length = false;
  // With nothing stored the item says empty, although the room left is 0 here too: the stored
  // count is looked at first.
  f.passkeys = corvyn::Result<PasskeyMetadataDto>(PasskeyMetadataDto{0, 0});
  // A failed read becomes an item with the error text as its detail. It also wins over the lock,
  // since uv_retries is still 0 here.
  f.fingerprints = corvyn::Result<std::size_t>(corvyn::make_error("timeout"));
  const auto more = fido::health_items(f);
  EXPECT_EQ(item_with_id(more, "minPinLength").code, "minPinLengthFixed");
  EXPECT_EQ(item_with_id(more, "minPinLength").level, HealthLevel::Ok);
  EXPECT_EQ(item_with_id(more, "passkeySlots").code, "passkeyEmpty");
  EXPECT_EQ(item_with_id(more, "fingerprint").code, "readFailed");
  EXPECT_EQ(item_with_id(more, "fingerprint").detail, "timeout");
}

TEST(HealthRules, OverallCountsOnlyOkWarnAndAction) {
  // The items share one id and code, so the levels alone can make a difference to the result.
  auto level_of = [](std::vector<HealthLevel> levels) {
    std::vector<HealthCheckItemDto> items;
    for (auto l : levels) items.push_back(fido::make_health_item("x", l, "c"));
    return fido::overall_health_level(items);
  };
  // Neither level counts, and with nothing else to go by the result is Ok.
  EXPECT_EQ(level_of({HealthLevel::Skipped, HealthLevel::Recommend}), HealthLevel::Ok);
  EXPECT_EQ(level_of({HealthLevel::Ok, HealthLevel::Recommend}), HealthLevel::Ok);
  EXPECT_EQ(level_of({HealthLevel::Ok, HealthLevel::Warn, HealthLevel::Recommend}), HealthLevel::Warn);
  EXPECT_EQ(level_of({HealthLevel::Warn, HealthLevel::Action}), HealthLevel::Action);
}

class HealthCheck : public testing::VirtualBusTest {
 protected:
  // An absent PIN and a blank one are different inputs: the first is for keys without a PIN, the
  // second is refused on a key that has one.
  corvyn::Result<Json> check(std::optional<std::string> pin, std::vector<HealthLedgerEntry> entries = {},
                             std::optional<std::string> record = {}) {
    return execute_request(kind::RunHealthCheck{std::move(entries), std::move(pin), std::move(record)}, recorder_.sink());
  }
  // A missing item gives a text that can be compared, so tests can assert that an item is absent.
  // item_of throws in that case.
  static std::string code_of(const Json& report, std::string_view id) {
    for (const auto& i : report.at("items")) {
      if (i.at("id") == id) return i.at("code");
    }
    return "<none>";
  }
  // The reference points into the report, so the report has to be kept in a variable while it is
  // read.
  static const Json& item_of(const Json& report, std::string_view id) {
    for (const auto& i : report.at("items")) {
      if (i.at("id") == id) return i;
    }
    throw std::runtime_error("no item");
  }
  // An anchor on the key, as the ledger registers one; its id in hex.
  std::string anchor(std::optional<std::string> pin) {
    auto made = execute_request(kind::RegisterKeyAnchor{{}, std::move(pin), false, true}, EventSink{nullptr, noop_event_sink});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    // The id comes back as JSON bytes and is turned into hexadecimal, the form in which ledger
    // entries hold it. A failed registration is reported above and gives an empty string.
    return made ? corvyn::hex_encode(made->get<Bytes>()) : std::string();
  }
  RecordingSink recorder_;
};

TEST_F(HealthCheck, AKeyWithAPinIsRatedWholeAndTheStepsAreReported) {
  auto key = plug("fido2-pin");
  auto report = check(kPin);
  ASSERT_TRUE(report) << report.error();
  const Json& r = *report;
  std::vector<std::string> members;
  for (const auto& [k, v] : r.items()) members.push_back(k);
  // The order of the members is checked along with their names.
  EXPECT_EQ(members, (std::vector<std::string>{"overall", "items", "productName", "aaguid", "checkedAt"}));
  // The whole item is compared, which fixes that figures without a value are sent as null and not
  // left out.
  EXPECT_EQ(item_of(r, "pin"), (Json{{"id", "pin"}, {"level", "ok"}, {"code", "pinOk"}, {"value", 8}, {"limit", nullptr},
                                      {"detail", nullptr}, {"recordId", nullptr}}));
  EXPECT_EQ(item_of(r, "pinLength").at("value"), 6);
  EXPECT_EQ(code_of(r, "pinQuality"), "pinWeakSequential");
  EXPECT_EQ(code_of(r, "minPinLength"), "minPinLengthShort");
  EXPECT_EQ(item_of(r, "minPinLength").at("value"), 4);
  EXPECT_EQ(item_of(r, "minPinLength").at("limit"), 6);
  EXPECT_EQ(code_of(r, "passkeySlots"), "passkeyOk");
  EXPECT_EQ(item_of(r, "passkeySlots").at("value"), 0);
  // The limit is the key's capacity and not the number in use, which is 0 here.
  EXPECT_EQ(item_of(r, "passkeySlots").at("limit"), 25);
  EXPECT_EQ(code_of(r, "liveTest"), "liveOk");
  EXPECT_EQ(code_of(r, "mdsStatus"), "mdsNotAvailable");
  EXPECT_EQ(code_of(r, "ledgerStatus"), "ledgerEmpty");
  // The live test passes, yet the weak points of the PIN still pull the whole down to a warning.
  EXPECT_EQ(r.at("overall"), "warn");
  EXPECT_EQ(r.at("productName"), "Corvyn Virtual FIDO2 PIN");
  EXPECT_TRUE(r.at("checkedAt").get<std::string>().ends_with("+00:00"));
  // The full list is compared, so it also shows that no step is reported twice and that both
  // touches are announced before the verification.
  EXPECT_EQ(recorder_.steps, (std::vector<std::string>{"reading", "waitingForRegisterTouch", "waitingForAuthTouch", "verifying"}));
  EXPECT_EQ(key->pin_retries(), 8);
  // The live test's credential is not discoverable: it takes no passkey slot.
  EXPECT_EQ(key->resident_credential_count(), 0u);
}

TEST_F(HealthCheck, KeysWithoutAPinOrWithASensor) {
  plug("fido2");
  auto plain = check(std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(code_of(*plain, "pin"), "pinNotSet");
  EXPECT_EQ(code_of(*plain, "passkeySlots"), "passkeyNeedsPin");
  // A key without a PIN has no such item at all. That differs from a PIN left unused, where the
  // item stays and says it was skipped.
  EXPECT_EQ(code_of(*plain, "pinLength"), "<none>");
  EXPECT_EQ(code_of(*plain, "liveTest"), "liveOk");
  EXPECT_EQ(plain->at("overall"), "action");
  // No handle to this key was kept, so it is taken from the bus. It must go before the next one is
  // plugged, as the request does not name a key.
  bus_->unplug(bus_->keys().front());

  plug("bio");
  auto bio = check(kPin);
  ASSERT_TRUE(bio) << bio.error();
  EXPECT_EQ(code_of(*bio, "fingerprint"), "fingerprintNone");
}

TEST_F(HealthCheck, RefusalsEndTheCheckBeforeTheKeyIsAskedAnything) {
  auto key = plug("fido2-pin");
  // Blanks alone count as no PIN.
  auto no_pin = check(std::string("  "));
  ASSERT_FALSE(no_pin);
  EXPECT_EQ(no_pin.error(), "PIN_REQUIRED: 健康診断の実行には PIN の入力が必要です。");
  // The first step is already out when the refusal comes. The list is checked at this point
  // because later checks add to the same recorder.
  EXPECT_EQ(recorder_.steps, (std::vector<std::string>{"reading"}));

  key->clear_command_log();
  auto wrong = check(std::string("654321"));
  ASSERT_FALSE(wrong);
  // The code is searched for within the text, so its wording is left open.
  EXPECT_NE(wrong.error().find("0x31"), std::string::npos) << wrong.error();
  EXPECT_EQ(key->pin_retries(), 7);
  // The wrong PIN ended the check before the live test could register a credential, and it was
  // tried just once, as the 7 retries show.
  EXPECT_EQ(key->count_commands(kMakeCredential), 0u);
  bus_->unplug(key);

  plug("u2f");
  auto u2f = check(std::nullopt);
  ASSERT_FALSE(u2f);
  EXPECT_EQ(u2f.error(), "U2F_UNSUPPORTED: U2F 専用キーでは健康診断を利用できません。");
}

TEST_F(HealthCheck, AKeyThatMustChangeItsPinIsCheckedWithoutIt) {
  auto key = plug("fido2-pin");
  {
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    // This sends the PIN to the key, which is why the log is cleared before the check. The inner
    // block closes the connection first.
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), kPin.c_str()), FIDO_OK);
  }
  key->clear_command_log();
  auto report = check(kPin);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(code_of(*report, "pin"), "pinForceChange");
  // The PIN was given but not used, so the items that depend on it stay in the report as skipped.
  EXPECT_EQ(code_of(*report, "pinLength"), "skippedNoPin");
  EXPECT_EQ(code_of(*report, "pinQuality"), "skippedNoPin");
  EXPECT_EQ(code_of(*report, "passkeySlots"), "skippedNoPin");
  // No PIN went to the key: no PIN token was asked for (getPinToken 5, with permissions 9).
  for (const auto& c : key->command_log()) {
    // Other sub-commands of this command are allowed, such as reading the retry count, which needs
    // no PIN.
    if (c.command == kClientPin) {
      EXPECT_NE(c.sub_command, 5);
      EXPECT_NE(c.sub_command, 9);
    }
  }
}

TEST_F(HealthCheck, LiveTestFailuresAreItemsAndTheReportStillComes) {
  virtual_key::Profile impatient = virtual_key::profile_by_name("fido2").value();
  // Shortens the key's own wait for a touch to 300 ms, so that the case with a user who never
  // touches ends quickly.
  impatient.user_presence_timeout = std::chrono::milliseconds(300);
  auto key = plug(impatient);

  key->set_user(virtual_key::UserScript::deny());
  auto denied = check(std::nullopt);
  // The request itself succeeds. The denial shows up as an item of the report, with the status in
  // its detail.
  ASSERT_TRUE(denied) << denied.error();
  EXPECT_EQ(code_of(*denied, "liveTest"), "liveRegistrationFailed");
  EXPECT_NE(item_of(*denied, "liveTest").at("detail").get<std::string>().find("0x27"), std::string::npos);

  key->set_user(virtual_key::UserScript::never());
  auto timed_out = check(std::nullopt);
  ASSERT_TRUE(timed_out) << timed_out.error();
  EXPECT_EQ(code_of(*timed_out, "liveTest"), "liveTouchTimeout");

  // Registration needs a touch before the faulty assertion can be reached, so the user must
  // respond again.
  key->set_user(virtual_key::UserScript::touch_now());
  // This spoils one assertion only. The next check therefore gets a sound signature and fails on
  // the missing presence flag alone.
  key->break_next_assertion_signature();
  auto broken = check(std::nullopt);
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(code_of(*broken, "liveTest"), "liveSignatureInvalid");
  EXPECT_EQ(item_of(*broken, "liveTest").at("level"), "action");

  key->clear_up_of_next_assertion();
  auto absent = check(std::nullopt);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(code_of(*absent, "liveTest"), "livePresenceMissing");
}

TEST_F(HealthCheck, TheLedgerMatchAsksTheKeyWithoutATouch) {
  auto key = plug("fido2");
  const std::string held = anchor(std::nullopt);
  const std::string aaguid = "C07F1710-5A6E-4B11-9E1A-3C22410D0001";  // the key's, another writing

  // A record the page already knows: no anchor request at all.
  key->clear_command_log();
  auto known = check(std::nullopt, {{"r1", held, "fido2", "Desk key", aaguid}}, std::string("r1"));
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(item_of(*known, "ledgerStatus").at("recordId"), "r1");
  EXPECT_EQ(item_of(*known, "ledgerStatus").at("detail"), "Desk key");
  for (const auto& c : key->command_log()) {
    // The live test sends assertions too, so the relying party in parameter 1 tells questions
    // about anchors from its own.
    if (c.command == kGetAssertion) {
      EXPECT_NE(c.params.find(1)->as_text(), "keys.keystead.corvyn.app");
    }
  }

  // Twenty anchors, more than the key takes in one list, the key holding the last one in upper case.
  std::vector<HealthLedgerEntry> entries;
  // The letters run from a to f and start again, so each id is valid hexadecimal for 64 bytes and
  // is really put to the key. Ids repeat after six entries, which must not disturb the match.
  for (int i = 0; i < 19; ++i) entries.push_back({"other" + std::to_string(i), std::string(128, 'a' + i % 6), "fido2", "", ""});
  std::string upper = held;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Placed last, so the match lies in the final chunk and the earlier ones have to come back empty
  // first.
  entries.push_back({"mine", upper, "fido2", "Mine", aaguid});
  key->clear_command_log();
  auto found = check(std::nullopt, entries);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(code_of(*found, "ledgerStatus"), "ledgerRegistered");
  EXPECT_EQ(item_of(*found, "ledgerStatus").at("recordId"), "mine");
  // Every question about the anchors went without user presence: the key never waited for a touch.
  std::size_t anchor_questions = 0;
  for (const auto& c : key->command_log()) {
    if (c.command != kGetAssertion || c.params.find(1)->as_text() != "keys.keystead.corvyn.app") continue;
    ++anchor_questions;
    // Without the option the standard takes user presence as wanted, so it must be present and not
    // just free of a true value.
    ASSERT_TRUE(c.params.find(5));
    EXPECT_FALSE(c.params.find(5)->find("up")->as_bool());
  }
  // 20 divided by 8 is 2.5, so three requests are the least that can cover the ids.
  EXPECT_GE(anchor_questions, 3u);  // 20 ids in chunks of at most 8

  // Not held: the model decides, across case and hyphens; an all-zero AAGUID never does.
  auto same_model = check(std::nullopt, {{"x", "00ff", "fido2", "", aaguid}, {"y", "zz", "fido2", "", "c07f17105a6e4b119e1a3c22410d0001"}});
  ASSERT_TRUE(same_model) << same_model.error();
  EXPECT_EQ(code_of(*same_model, "ledgerStatus"), "ledgerSameModelUnverified");
  EXPECT_EQ(item_of(*same_model, "ledgerStatus").at("value"), 2);
  auto zero = check(std::nullopt, {{"z", "00ff", "fido2", "", "00000000-0000-0000-0000-000000000000"}});
  EXPECT_EQ(code_of(*zero, "ledgerStatus"), "ledgerNotRegistered");
  // The anchor is held and the model matches, but the entry is of the u2f kind, so it counts
  // neither as registered nor as the same model.
  auto u2f_only = check(std::nullopt, {{"u", held, "u2f", "", aaguid}});
  EXPECT_EQ(code_of(*u2f_only, "ledgerStatus"), "ledgerNotRegistered");
}

}  // namespace
}  // namespace qxv_fido_core
