// Registration, identification and re-registration through the dispatcher, on software keys: a FIDO2 key
// with a PIN, one with a fingerprint enrolled, a touch-only one and a U2F-only one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "app_test_support.h"
#include "corvyn/date_time.h"
#include "corvyn/hex.h"
#include "ledger/key_store.h"
#include "mds/mds_cache.h"
#include "qxv_fido_core/anchor.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "qxv_fido_core/service.h"
#include "transport/statics.h"
#include "virtual_key/virtual_bus.h"

namespace app_test {
namespace {

namespace ledger = corvyn_key_manager_lib::ledger;
using virtual_key::UserScript;
using VirtualKeyPtr = std::shared_ptr<virtual_key::VirtualKey>;

// CTAP2 command bytes as they appear in the virtual key's command log. They mean something only
// together with the transport: on the U2F transport 0x01 and 0x02 are register and authenticate,
// so a filter on the byte alone would mix the two protocols.
constexpr std::uint8_t kMakeCredential = 0x01;
constexpr std::uint8_t kGetAssertion = 0x02;
constexpr std::uint8_t kGetInfo = 0x04;
constexpr std::uint8_t kClientPin = 0x06;
const std::string kPin = virtual_key::kVirtualKeyPin;
// Compared as a whole, Japanese text included, so rewording the message in the application has to
// be matched here.
constexpr std::string_view kAlreadyRegistered = "ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。";

// How each kind of key registers: the arguments that let it, and the PIN it is identified with.
struct KeyKind {
  std::string profile;
  Json register_args;
  Json identify_args;
};

// The order matters: TwentyFido2RecordsStillRegisterAndIdentify picks the PIN kind as entry 0 and
// the touch-only kind as entry 2.
std::vector<KeyKind> key_kinds() {
  return {
      {"fido2-pin", {{"pin", kPin}}, {{"pin", kPin}}},
      {"bio", Json::object(), Json::object()},
      {"fido2", {{"allowTouchOnly", true}}, Json::object()},
      {"u2f", Json::object(), Json::object()},
  };
}

// The result is fixed by the seed: 64 equal bytes, written as 128 hex digits, so seed 1 gives "01"
// sixty-four times. The seed is cut to one byte, so seeds used together must differ within 0 to
// 255.
std::string random_hex_id(int seed) {
  ledger::RegisteredKeyRecord r;
  return corvyn::hex_encode(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(seed)));
}

// A record whose credential no plugged key made, used to fill the ledger with entries that must
// not match. Both of its times lie before the fixture clock's start, so a record touched by a
// command is easy to tell apart. The AAGUID is left unset for the tests that care to fill in.
ledger::RegisteredKeyRecord foreign_record(const std::string& id, const std::string& credential_id,
                                           const std::string& protocol = "ctap2") {
  ledger::RegisteredKeyRecord r;
  r.id = id;
  r.credential_id = credential_id;
  r.protocol = protocol;
  r.rp_id = std::string(qxv_fido_core::LEDGER_RP_ID);
  r.nickname = id;
  r.registered_at = r.last_connected_at = "2026-01-01T00:00:00+00:00";
  return r;
}

class LedgerKeysTest : public testing::Test {
 protected:
  // The HID backend, the selected device and the wall clock belong to the process, not to the
  // fixture, so each test puts its own in place before any command runs.
  void SetUp() override {
    qxv_fido_core::hid::set_hid_backend(bus_);
    qxv_fido_core::fido::SELECTED_DEVICE.set(std::nullopt);
    corvyn::set_process_wall_clock(clock_);
  }
  // Takes the process-wide clock and backend out again, so that code running after this test does
  // not keep using this fixture's bus and time.
  void TearDown() override {
    corvyn::set_process_wall_clock(nullptr);
    qxv_fido_core::hid::set_hid_backend(nullptr);
  }

  VirtualKeyPtr plug(const std::string& profile_name) {
    auto profile = virtual_key::profile_by_name(profile_name);
    EXPECT_TRUE(profile);
    // Must be set before the key is built, because the key is constructed from the profile. With a
    // fingerprint enrolled, this kind can register without a PIN and without allowTouchOnly.
    if (profile_name == "bio") profile->initial_fingerprints = 1;
    auto key = std::make_shared<virtual_key::VirtualKey>(*profile);
    bus_->plug(key);
    return key;
  }
  void unplug(const VirtualKeyPtr& key) { bus_->unplug(key); }

  // Runs a command through the dispatcher and waits for its answer. The checks are EXPECT and not
  // ASSERT because the method returns a value; a command left unanswered yields a default Answer
  // after the failure is recorded.
  Answer call(const std::string& name, Json args = Json::object()) {
    auto invocation = invoke(app_, name, std::move(args));
    EXPECT_TRUE(invocation.handled) << name;
    EXPECT_TRUE(invocation.answer.has_value()) << name << " was not answered";
    return invocation.answer.value_or(Answer{});
  }
  // Entries of extra are laid over the defaults, so a caller can add a PIN or replace a default
  // such as the memo. The last test relies on the default memo "m".
  Answer register_key(Json extra, std::string nickname = "key") {
    Json args = {{"nickname", std::move(nickname)}, {"colorTag", "#3B82F6"}, {"memo", "m"}, {"tags", {"t"}}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("register_key", args);
  }
  // Goes back to the store on each call, so a test compares what was saved and not merely what a
  // command answered. A load error is reported and gives an empty list.
  ledger::KeyRecords stored() {
    auto records = ledger::load_key_store(app_);
    EXPECT_TRUE(records) << records.error();
    return records ? *records : ledger::KeyRecords{};
  }
  // Replaces the whole ledger without going through a command, so anything to be kept must be in
  // the list passed. A failed ASSERT here leaves only this helper, not the calling test.
  void store(const ledger::KeyRecords& records) {
    auto path = ledger::key_store_path(app_);
    ASSERT_TRUE(path);
    ASSERT_TRUE(ledger::write_key_store(*path, records));
  }
  // The clock stands still between calls, which lets tests compare timestamps for equality.
  // Without a step in between, an updated time could not be told from an old one.
  void advance() { clock_->advance(std::chrono::minutes(1)); }
  std::string now() const { return corvyn::now_rfc3339(); }

  // The requests that ask the key for a credential, an assertion or a PIN or UV token (the device
  // information and capability probes are not among them).
  static std::vector<std::uint8_t> exchanges(const virtual_key::VirtualKey& key) {
    std::vector<std::uint8_t> out;
    // Transport 0x10 carries CTAP2 messages and 0x03 U2F ones. Of the ClientPin sub-commands only
    // 5, 6 and 9 hand out a token, so reading the retry counter or agreeing on a key does not
    // count. The sub-command is optional and is tested before it is read.
    for (const auto& c : key.command_log()) {
      const bool ctap2 = c.transport == 0x10 && (c.command == kMakeCredential || c.command == kGetAssertion ||
                                                 (c.command == kClientPin && c.sub_command &&
                                                  (*c.sub_command == 5 || *c.sub_command == 6 || *c.sub_command == 9)));
      // The U2F version request is 0x03 and stays out of the list, since it is only a capability
      // probe.
      const bool u2f = c.transport == 0x03 && (c.command == 0x01 || c.command == 0x02);
      if (ctap2 || u2f) out.push_back(c.command);
    }
    return out;
  }

  std::shared_ptr<virtual_key::VirtualBus> bus_ = std::make_shared<virtual_key::VirtualBus>();
  std::shared_ptr<corvyn::FixedWallClock> clock_ =
      std::make_shared<corvyn::FixedWallClock>(std::chrono::sys_days(std::chrono::year(2026) / 4 / 1));
  // Declared before app_, because members are initialised in order of declaration and make_app
  // takes the shell.
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
};

// Takes each kind through the same path: register, register again, identify, identify silently.
// The clock moves before the second and third steps, so each must have written a new
// lastConnectedAt to pass.
TEST_F(LedgerKeysTest, EachKindRegistersOnceAndIsThenRecognised) {
  for (const auto& kind : key_kinds()) {
    SCOPED_TRACE(kind.profile);
    // The kinds share one application directory, so the previous kind's record has to go;
    // otherwise the check for exactly one stored record would fail from the second kind on.
    std::filesystem::remove(shell_->app_data_dir() / "keys.json");
    auto key = plug(kind.profile);
    auto first = register_key(kind.register_args);
    ASSERT_TRUE(first.resolved) << first.value.dump();
    EXPECT_EQ(first.value["isAlreadyRegistered"], false);
    const Json record = first.value["record"];
    EXPECT_EQ(record["protocol"], kind.profile == "u2f" ? "u2f" : "ctap2");
    EXPECT_EQ(record["rpId"], "keys.keystead.corvyn.app");
    EXPECT_EQ(record["productName"], key->profile().product_name);
    EXPECT_EQ(record["registeredAt"], now());
    EXPECT_EQ(record["lastConnectedAt"], now());
    EXPECT_EQ(record["updatedAt"], now());
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(record["id"].get<std::string>().size(), 36u);

    advance();
    auto second = register_key(kind.register_args, "ignored");
    ASSERT_TRUE(second.resolved) << second.value.dump();
    EXPECT_EQ(second.value["isAlreadyRegistered"], true);
    EXPECT_EQ(second.value["record"]["id"], record["id"]);
    // The second registration passed "ignored" as the nickname. A key already known keeps its
    // stored details, and only its connection time moves.
    EXPECT_EQ(second.value["record"]["nickname"], "key");
    EXPECT_EQ(second.value["record"]["lastConnectedAt"], now());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].last_connected_at, now());

    advance();
    auto identified = call("identify_connected_key", kind.identify_args);
    ASSERT_TRUE(identified.resolved) << identified.value.dump();
    EXPECT_EQ(identified.value["id"], record["id"]);
    EXPECT_EQ(identified.value["lastConnectedAt"], now());

    auto silent = call("identify_connected_key_silent");
    ASSERT_TRUE(silent.resolved);
    if (kind.profile == "u2f") {
      EXPECT_EQ(silent.value["id"], record["id"]);
    } else {
      EXPECT_TRUE(silent.value.is_null());  // FIDO2 keys are never identified without a touch
    }
    // Leaves the bus empty, so that the next kind's key is the only one connected.
    unplug(key);
  }
}

// Five registrations of one key at once: the first makes the record and the anchor; the others wait for it,
// then find both and answer "already registered".
TEST_F(LedgerKeysTest, SimultaneousRegistrationsOfOneKeyMakeOneRecord) {
  auto key = plug("fido2-pin");
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 5; ++i) {
    // The async policy gives every call its own thread. With the default policy a call may be
    // deferred until get(), and the five would then run one after another and prove nothing about
    // overlap.
    calls.push_back(std::async(std::launch::async, [this, i] { return register_key({{"pin", kPin}}, "key " + std::to_string(i)); }));
  }
  // Which of the five calls comes first is not fixed, so the test counts the new records instead
  // of expecting one at a given index.
  int new_records = 0;
  std::set<std::string> ids;
  for (auto& call : calls) {
    const auto answer = call.get();
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    if (!answer.value["isAlreadyRegistered"].get<bool>()) ++new_records;
    ids.insert(answer.value["record"]["id"].get<std::string>());
  }
  EXPECT_EQ(new_records, 1);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(stored().size(), 1u);
  // Held in a local so that begin() and end() below refer to the same list.
  const auto log = key->command_log();
  // Status 0 limits the count to credentials the key really made. A MakeCredential that the key
  // refuses, as it does when the exclusion list names a credential it holds, is logged too but
  // leaves no anchor.
  const auto anchors_made = std::count_if(log.begin(), log.end(), [](const auto& c) {
    return c.transport == 0x10 && c.command == kMakeCredential && c.status == 0;
  });
  EXPECT_EQ(anchors_made, 1);
}

TEST_F(LedgerKeysTest, TwentyFido2RecordsStillRegisterAndIdentify) {
  for (const std::string profile : {"fido2-pin", "fido2"}) {
    SCOPED_TRACE(profile);
    const auto kind = profile == "fido2" ? key_kinds()[2] : key_kinds()[0];
    ledger::KeyRecords others;
    // Seeds 1 to 19 give 19 different credential ids, so the registration that follows makes the
    // twentieth record.
    for (int i = 0; i < 19; ++i) others.push_back(foreign_record("other-" + std::to_string(i), random_hex_id(i + 1)));
    // Overwrites the list left by the previous profile, so both rounds start from exactly 19
    // records.
    store(others);
    auto key = plug(profile);
    auto registered = register_key(kind.register_args);
    ASSERT_TRUE(registered.resolved) << registered.value.dump();
    EXPECT_EQ(registered.value["isAlreadyRegistered"], false);
    ASSERT_EQ(stored().size(), 20u);

    auto again = register_key(kind.register_args);
    ASSERT_TRUE(again.resolved) << again.value.dump();
    EXPECT_EQ(again.value["isAlreadyRegistered"], true);
    EXPECT_EQ(again.value["record"]["id"], registered.value["record"]["id"]);

    // The registrations above send assertions of their own; clearing the log makes the count below
    // cover the identification alone.
    key->clear_command_log();
    auto identified = call("identify_connected_key", kind.identify_args);
    ASSERT_TRUE(identified.resolved) << identified.value.dump();
    EXPECT_EQ(identified.value["id"], registered.value["record"]["id"]);
    // Three silent probes of at most eight ids, then one touched request.
    EXPECT_EQ(key->count_commands(kGetAssertion), 4u);
    unplug(key);
  }
}

// A replacement key takes over an existing record: the id, nickname and registration time stay,
// while the credential id and the two other times change. The later parts check the refusals when
// the connected key already holds this record's anchor or that of another.
TEST_F(LedgerKeysTest, ReRegistrationMovesTheRecordOntoAFreshKey) {
  auto old_key = plug("fido2-pin");
  Json args = {{"pin", kPin}};
  auto registered = register_key(args);
  ASSERT_TRUE(registered.resolved) << registered.value.dump();
  const Json record = registered.value["record"];
  unplug(old_key);
  auto fresh = plug("fido2-pin");
  // Separates the time of the move from registeredAt, so the checks below can tell a kept time
  // from a renewed one.
  advance();

  auto moved = call("reregister_key", {{"recordId", record["id"]}, {"pin", kPin}, {"allowModelMismatch", false}});
  ASSERT_TRUE(moved.resolved) << moved.value.dump();
  EXPECT_EQ(moved.value["id"], record["id"]);
  EXPECT_EQ(moved.value["registeredAt"], record["registeredAt"]);
  EXPECT_EQ(moved.value["nickname"], "key");
  EXPECT_NE(moved.value["credentialId"], record["credentialId"]);
  EXPECT_EQ(moved.value["lastConnectedAt"], now());
  EXPECT_EQ(moved.value["updatedAt"], now());
  auto identified = call("identify_connected_key", {{"pin", kPin}});
  EXPECT_EQ(identified.value["id"], record["id"]);

  // The fresh key now holds the record's anchor: nothing to do, and the key is not asked which it holds.
  fresh->clear_command_log();
  auto again = call("reregister_key", {{"recordId", record["id"]}, {"pin", kPin}, {"allowModelMismatch", false}});
  EXPECT_EQ(again.error(), "REREGISTER_NOT_NEEDED:" + record["id"].get<std::string>() +
                               ": このキーは既にこのレコードとして照合できるため、再登録の必要はありません。");
  EXPECT_EQ(fresh->count_commands(kGetAssertion), 0u);

  // A second record moved onto the same key finds the first one's anchor there.
  auto second = foreign_record("second", random_hex_id(7));
  auto records = stored();
  records.push_back(second);
  store(records);
  auto other = call("reregister_key", {{"recordId", "second"}, {"pin", kPin}, {"allowModelMismatch", false}});
  EXPECT_EQ(other.error(), "REREGISTER_OTHER_RECORD:" + record["id"].get<std::string>() +
                               ": このキーは別のレコードとして登録されています。");
  // The refused move left the second record as it was. It sits at index 1 because it was pushed
  // behind the moved one.
  EXPECT_EQ(stored()[1], second);
}

// Walks through the checks by letting each request fail one step later: the record is looked up,
// then a key, then the protocol, the model and at last the PIN. No request carries a PIN, so
// PIN_REQUIRED shows that all the earlier checks were passed.
TEST_F(LedgerKeysTest, ReRegistrationChecksInOrder) {
  auto u2f_record = foreign_record("u2f-record", random_hex_id(1), "u2f");
  auto other_model = foreign_record("other-model", random_hex_id(2));
  other_model.aaguid = "00000000-1111-2222-3333-444444444444";
  auto zero_model = foreign_record("zero-model", random_hex_id(3));
  zero_model.aaguid = "00000000-0000-0000-0000-000000000000";
  store({u2f_record, other_model, zero_model});
  const auto before = stored();

  // The record is looked for before any key is: with no key at all, an unknown id is still RECORD_NOT_FOUND.
  EXPECT_EQ(call("reregister_key", {{"recordId", "nope"}, {"allowModelMismatch", true}}).error(),
            "RECORD_NOT_FOUND: 指定されたキーが見つかりません。");
  EXPECT_EQ(call("reregister_key", {{"recordId", "zero-model"}, {"allowModelMismatch", true}}).error(),
            "FIDO セキュリティキーが接続されていません。");

  auto key = plug("fido2-pin");
  struct Case {
    std::string record;
    bool allow_model_mismatch;
    std::string error;
  };
  // The first case allows a model mismatch and is still refused, so that flag does not cover the
  // protocol. The two "other-model" cases differ only in the flag. "zero-model" reaches the PIN
  // check with the flag off, so an all-zero AAGUID must not be taken for a different model.
  const std::vector<Case> cases = {
      {"u2f-record", true,
       "REREGISTER_PROTOCOL_MISMATCH: 接続中のキーと登録済みのキーの種類 (FIDO2 / U2F) が異なるため、再登録できません。"},
      {"other-model", false, "REREGISTER_MODEL_MISMATCH: 接続中のキーは、登録済みのキーとは別の機種です。"},
      {"other-model", true, "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。"},
      {"zero-model", false, "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。"},
  };
  for (const auto& c : cases) {
    key->clear_command_log();
    auto answer = call("reregister_key", {{"recordId", c.record}, {"allowModelMismatch", c.allow_model_mismatch}});
    EXPECT_EQ(answer.error(), c.error) << c.record;
    // A refusal has to come before the key is asked for a token or a credential, so the user is
    // not made to touch it for nothing.
    EXPECT_TRUE(exchanges(*key).empty()) << c.record;
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(LedgerKeysTest, PolicyRefusalsSendNothingButTheInformationRequest) {
  struct Case {
    std::string profile;
    Json args;
    std::string error;
  };
  // A PIN made only of blanks, the ideographic space U+3000 included, counts as missing, and so
  // does null. The third case shows that allowTouchOnly does not let a key with a PIN register
  // without it; it matters only for a key that has none, and there false equals leaving it out.
  const std::vector<Case> cases = {
      {"fido2-pin", Json::object(), "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。"},
      {"fido2-pin", {{"pin", " \u3000 "}}, "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。"},
      {"fido2-pin", {{"pin", nullptr}, {"allowTouchOnly", true}}, "PIN_REQUIRED: このセキュリティキーの登録にはPINの入力が必要です。"},
      {"fido2", Json::object(),
       "PIN_NOT_SET: キーの登録には PIN または指紋による本人確認が必要です。先に PIN を設定してください。"},
      {"fido2", {{"allowTouchOnly", false}},
       "PIN_NOT_SET: キーの登録には PIN または指紋による本人確認が必要です。先に PIN を設定してください。"},
  };
  for (const auto& c : cases) {
    auto key = plug(c.profile);
    // A fresh capture for each case, since the check below expects exactly one warning and not
    // those of earlier cases.
    LogCapture log;
    EXPECT_EQ(register_key(c.args).error(), c.error) << c.profile << " " << c.args.dump();
    EXPECT_TRUE(exchanges(*key).empty()) << c.profile << " " << testing::PrintToString(exchanges(*key));
    EXPECT_EQ(log.messages("WARN", "corvyn_key_manager_lib::app_log"),
              std::vector<std::string>{"Register key to ledger failed: " + c.error});
    unplug(key);
  }
  // None of the refused registrations may create the ledger, not even as an empty file.
  EXPECT_FALSE(std::filesystem::exists(shell_->app_data_dir() / "keys.json"));

  // A key that must change its PIN refuses a registration with the PIN before it is asked anything.
  auto forced = plug("fido2-pin");
  ASSERT_TRUE(qxv_fido_core::execute_request(qxv_fido_core::kind::ForceChangePin{kPin},
                                             {nullptr, qxv_fido_core::noop_event_sink}));
  // Setting the flag talks to the key as well, and those exchanges must not be counted against the
  // registration.
  forced->clear_command_log();
  EXPECT_EQ(register_key({{"pin", kPin}}).error(),
            "FORCE_PIN_CHANGE: このキーは次回 PIN 変更が必要なため、PIN を変更するまで PIN を使う操作はできません。");
  EXPECT_TRUE(exchanges(*forced).empty());

  // A custom value the template refuses ends it before the key is asked anything at all.
  std::ofstream(shell_->app_data_dir() / "ledger_template.json")
      << R"({"fields":[{"id":"n","label":"N","fieldType":"number","required":true}]})";
  forced->clear_command_log();
  EXPECT_EQ(register_key({{"pin", kPin}, {"customFields", {{"n", " "}}}}).error(), "TEMPLATE_INVALID: 「N」は必須の項目です。");
  // Stricter than exchanges(): the whole log has to be empty, so not even the information request
  // may have been sent.
  EXPECT_TRUE(forced->command_log().empty());
}

// Shows which values give way to a default. A blank "dept" and a null "count" do, while "lent"
// keeps its false, because false is an answer and not a gap. The archived field "old" loses both
// the given "y" and its default "x", and "note", with neither value nor default, is left out.
TEST_F(LedgerKeysTest, TemplateDefaultsFillWhatTheRegistrationLeftBlank) {
  // Nothing has been stored yet, and an ofstream does not create missing directories.
  std::filesystem::create_directories(shell_->app_data_dir());
  std::ofstream(shell_->app_data_dir() / "ledger_template.json") << R"({"fields":[
    {"id":"dept","label":"Dept","fieldType":"text","defaultValue":"営業"},
    {"id":"count","label":"Count","fieldType":"number","defaultValue":3},
    {"id":"lent","label":"Lent","fieldType":"checkbox","defaultValue":true},
    {"id":"old","label":"Old","fieldType":"text","defaultValue":"x","archived":true},
    {"id":"note","label":"Note","fieldType":"text"}]})";
  plug("fido2");
  auto registered = register_key({{"allowTouchOnly", true}, {"customFields", {{"dept", "  "}, {"count", nullptr}, {"lent", false}, {"old", "y"}}}});
  ASSERT_TRUE(registered.resolved) << registered.value.dump();
  // Compared as text on purpose: 3 and 3.0 are equal as JSON values, and only the dump shows that
  // the number was turned into a floating-point one.
  EXPECT_EQ(registered.value["record"]["customFields"].dump(), R"({"count":3.0,"dept":"営業","lent":false})");
  EXPECT_EQ(stored()[0].custom_fields.at("count"), Json(3.0));
}

TEST_F(LedgerKeysTest, TheModelNameComesFromTheMetadataDescriptionWhenThereIsOne) {
  auto cache = std::make_shared<corvyn_key_manager_lib::mds::MdsCache>();
  corvyn_key_manager_lib::mds::MdsCacheEntry entry;
  entry.description = "Corvyn Metadata Model";
  // The cache is keyed by the AAGUID as plain hex, whereas the record writes it with hyphens, as
  // the check on "aaguid" below shows.
  cache->entries["c07f17105a6e4b119e1a3c22410d0001"] = entry;  // the fido2 profile's AAGUID
  // An empty description must count as none, so this key's record falls back to the name the key
  // reports itself.
  entry.description = "";
  cache->entries["c07f17105a6e4b119e1a3c22410d0002"] = entry;  // fido2-pin: present, but empty
  corvyn_key_manager_lib::mds::install_mds_cache(app_, cache);

  auto described = plug("fido2");
  auto registered = register_key({{"allowTouchOnly", true}});
  EXPECT_EQ(registered.value["record"]["productName"], "Corvyn Metadata Model");
  EXPECT_EQ(registered.value["record"]["aaguid"], "c07f1710-5a6e-4b11-9e1a-3c22410d0001");
  unplug(described);
  auto undescribed = plug("fido2-pin");
  auto second = register_key({{"pin", kPin}});
  EXPECT_EQ(second.value["record"]["productName"], "Corvyn Virtual FIDO2 PIN");
  corvyn_key_manager_lib::mds::install_mds_cache(app_, nullptr);
}

// Upper-case hex decodes to the same bytes, so the key recognises its credential and signs.
// Finding the record afterwards compares the id as text with case, so no record fits and the
// answer is null.
TEST_F(LedgerKeysTest, AStoredUpperCaseIdIsOfferedButNotMatched) {
  auto key = plug("fido2");
  auto registered = register_key({{"allowTouchOnly", true}});
  ASSERT_TRUE(registered.resolved) << registered.value.dump();
  auto records = stored();
  std::string upper = records[0].credential_id;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  records[0].credential_id = upper;
  store(records);

  key->clear_command_log();
  LogCapture log;
  auto identified = call("identify_connected_key");
  ASSERT_TRUE(identified.resolved);
  EXPECT_TRUE(identified.value.is_null());
  EXPECT_EQ(log.messages("INFO", "corvyn_key_manager_lib::commands"), std::vector<std::string>{"Identify key: not in the ledger"});
  // It was offered: the key found it and answered after the touch.
  ASSERT_EQ(key->count_commands(kGetAssertion), 1u);
  EXPECT_EQ(key->command_log().back().status, 0);
  EXPECT_EQ(stored()[0].last_connected_at, records[0].last_connected_at);
}

TEST_F(LedgerKeysTest, AKeyHoldingAnAnchorOfNoFoundRecordIsNotTakenForAnother) {
  auto key = plug("fido2-pin");
  auto registered = register_key({{"pin", kPin}});
  ASSERT_TRUE(registered.resolved);
  // Another FIDO2 record first in the ledger: the old rule would have answered it.
  auto records = stored();
  // Put at the front, so that code which simply took the first FIDO2 record would name this one
  // and fail the test.
  records.insert(records.begin(), foreign_record("first", random_hex_id(9)));
  store(records);
  const auto before = stored();

  // The exclusion list is refused after one touch; asking which anchor the key holds is then denied.
  key->set_user(UserScript::deny());
  // Round 0 registers and round 1 re-registers; both must give the general message, because
  // without the key's answer no record can be named.
  for (int round = 0; round < 2; ++round) {
    key->queue_user(UserScript::touch_now());
    key->clear_command_log();
    auto answer = round == 0 ? register_key({{"pin", kPin}})
                             : call("reregister_key", {{"recordId", "first"}, {"pin", kPin}, {"allowModelMismatch", true}});
    EXPECT_EQ(answer.error(), kAlreadyRegistered) << round;
    EXPECT_EQ(key->count_commands(kGetAssertion), 1u) << "the key was asked which anchor it holds";
  }
  EXPECT_EQ(stored(), before);
}

// Goes through the ways an identification can end without a name: an empty ledger, a wrong PIN, a
// refused touch, a silent call and a key that holds no listed anchor. All of these resolve with
// null; only a ledger that cannot be read is an error.
TEST_F(LedgerKeysTest, IdentificationAnswersNullWheneverTheKeyDoesNotName) {
  auto key = plug("fido2-pin");
  EXPECT_TRUE(call("identify_connected_key", {{"pin", kPin}}).value.is_null());
  EXPECT_TRUE(key->command_log().empty()) << "an empty ledger asks nothing";

  ASSERT_TRUE(register_key({{"pin", kPin}}).resolved);
  struct Case {
    std::string name;
    Json args;
    UserScript user;
  };
  const std::vector<Case> cases = {
      {"wrong PIN", {{"pin", "999999"}}, UserScript::touch_now()},
      {"touch denied", {{"pin", kPin}}, UserScript::deny()},
  };
  for (const auto& c : cases) {
    key->set_user(c.user);
    auto answer = call("identify_connected_key", c.args);
    ASSERT_TRUE(answer.resolved) << c.name << ": " << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null()) << c.name;
  }
  // The last case left the key denying touches, and the successful identification further down
  // needs one.
  key->set_user(UserScript::touch_now());
  EXPECT_TRUE(call("identify_connected_key_silent").value.is_null());
  // The key holds none of the anchors.
  const auto own = stored();
  store({foreign_record("elsewhere", random_hex_id(5))});
  EXPECT_TRUE(call("identify_connected_key", {{"pin", kPin}}).value.is_null());
  store(own);
  EXPECT_EQ(call("identify_connected_key", {{"pin", kPin}}).value["id"], own[0].id);
  unplug(key);

  // Only FIDO2 records and a U2F key: no candidate, no exchange beyond the capability probe.
  auto u2f = plug("u2f");
  EXPECT_TRUE(call("identify_connected_key").value.is_null());
  EXPECT_TRUE(exchanges(*u2f).empty());
  // An unfinished array, so parsing fails. The check looks only at the start of the message,
  // because the parser's own detail follows.
  std::ofstream(shell_->app_data_dir() / "keys.json") << "[";
  auto unreadable = call("identify_connected_key");
  EXPECT_TRUE(unreadable.error().starts_with("keys.json のパースに失敗しました: ")) << unreadable.error();
}

TEST_F(LedgerKeysTest, AMemoEditedWhileTheKeyWaitsSurvivesAndADeletedRecordStaysDeleted) {
  auto key = plug("fido2");
  auto registered = register_key({{"allowTouchOnly", true}});
  ASSERT_TRUE(registered.resolved);
  const std::string id = registered.value["record"]["id"];
  store({stored()[0], foreign_record("other", random_hex_id(4))});  // two records: the key is asked

  // Starts the command on another thread, lets it reach the waiting key, runs edit, then touches
  // the key and returns the answer. This puts the edit between the moment the command reads the
  // ledger and the moment it writes.
  auto edit_while_waiting = [&](const VirtualKeyPtr& waiting, const std::string& command, Json args,
                                const std::function<void()>& edit) {
    waiting->set_user(UserScript::never());
    auto pending = std::async(std::launch::async, [&] { return call(command, args); });
    // Gives the command time to read the ledger and begin waiting. An answer that is already there
    // means the key was not waited for, so the test fails here instead of touching a key nobody is
    // asking.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::timeout) {
      auto early = pending.get();
      ADD_FAILURE() << "answered before the touch: " << early.value.dump();
      return early;
    }
    // Moved while the command is pending, so a lastConnectedAt equal to now() proves that the time
    // was taken after the touch and not when the command started.
    advance();
    edit();
    waiting->touch();
    auto answer = pending.get();
    waiting->set_user(UserScript::touch_now());
    return answer;
  };

  auto identified = edit_while_waiting(key, "identify_connected_key", Json::object(), [&] {
    ASSERT_TRUE(call("update_key_memo", {{"id", id}, {"nickname", "renamed"}, {"colorTag", "#000000"},
                                         {"memo", "edited while waiting"}, {"tags", Json::array()}})
                    .resolved);
  });
  ASSERT_TRUE(identified.resolved) << identified.value.dump();
  // The answer and the ledger both carry the edit, so the command has to update the record as it
  // stands after the touch; writing back the copy read earlier would undo the new memo and
  // nickname.
  EXPECT_EQ(identified.value["memo"], "edited while waiting");
  EXPECT_EQ(stored()[0].memo, "edited while waiting");
  EXPECT_EQ(stored()[0].nickname, "renamed");
  EXPECT_EQ(stored()[0].last_connected_at, now());

  // Deleted while the key waits: identification answers it with the new time and writes nothing back.
  auto gone = edit_while_waiting(key, "identify_connected_key", Json::object(),
                                 [&] { ASSERT_EQ(call("delete_registered_key", {{"id", id}}).value, true); });
  ASSERT_TRUE(gone.resolved);
  EXPECT_EQ(gone.value["id"], id);
  EXPECT_EQ(gone.value["lastConnectedAt"], now());
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].id, "other");

  // Re-registration of a record deleted while the key waits is refused and recreates nothing.
  unplug(key);
  auto fresh = plug("fido2-pin");
  auto moved = edit_while_waiting(fresh, "reregister_key", {{"recordId", "other"}, {"pin", kPin}, {"allowModelMismatch", true}},
                                  [&] { ASSERT_EQ(call("delete_registered_key", {{"id", "other"}}).value, true); });
  EXPECT_EQ(moved.error(), "RECORD_NOT_FOUND: 指定されたキーが見つかりません。");
  EXPECT_TRUE(stored().empty());
}

// Every edit or identification reads the ledger, changes one record and writes the list back. If
// two of them overlapped, the later write would restore the other's old memo, and the final
// comparison would show it.
TEST_F(LedgerKeysTest, EightThreadsOfEditsAndIdentificationsLoseNoChange) {
  auto key = plug("fido2");
  auto registered = register_key({{"allowTouchOnly", true}});
  ASSERT_TRUE(registered.resolved);
  const std::string id = registered.value["record"]["id"];
  auto records = stored();
  // The registered key's record stays at index 0, and r0 to r7 follow at 1 to 8, with seeds 20 to
  // 27 keeping their credential ids apart.
  for (int t = 0; t < 8; ++t) records.push_back(foreign_record("r" + std::to_string(t), random_hex_id(20 + t)));
  store(records);

  constexpr int kRounds = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto edited = call("update_key_memo", {{"id", "r" + std::to_string(t)}, {"nickname", "n"}, {"colorTag", ""},
                                               {"memo", "t" + std::to_string(t) + "-" + std::to_string(round)},
                                               {"tags", Json::array()}});
        EXPECT_TRUE(edited.resolved) << edited.value.dump();
        // Half of the threads also identify the key, 4 × 6 = 24 times in all, which mixes updates
        // of record 0 with the 48 memo edits.
        if (t % 2 == 0) {
          auto identified = call("identify_connected_key");
          EXPECT_EQ(identified.value["id"], id);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto after = stored();
  ASSERT_EQ(after.size(), 9u);
  for (int t = 0; t < 8; ++t) {
    // Each thread edits only its own record, so its last round must win: thread 3 leaves "t3-5" at
    // index 4.
    EXPECT_EQ(after[static_cast<std::size_t>(t) + 1].memo, "t" + std::to_string(t) + "-" + std::to_string(kRounds - 1));
  }
  // Identification may renew the connection time of the key's record but must leave the memo from
  // register_key alone.
  EXPECT_EQ(after[0].memo, "m");
}

}  // namespace
}  // namespace app_test
