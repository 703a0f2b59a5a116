// The dispatcher: matching of the 54 names and the argument reading of every command.
#include <gtest/gtest.h>

#include <set>

#include "app_test_support.h"
#include "test_hid_bus.h"

namespace app_test {
namespace {

// Grouped by length, from the 7 characters of set_pin to the 29 of identify_connected_key_silent.
// The list is kept by hand, so a command added to the dispatcher has to be added here, and the
// count of 54 below raised, before the coverage test exercises it.
const std::vector<std::string> kAllCommands = {
    "set_pin", "exit_app", "change_pin", "update_mds", "lookup_mds", "register_key", "reset_device",
    "cancel_reset", "select_device", "list_passkeys", "uninstall_app", "dev_parse_jwt", "reregister_key",
    "delete_passkey", "get_mds_status", "lookup_mds_raw", "get_device_info", "update_key_memo",
    "get_pin_retries", "dev_decode_cbor", "dev_encode_cbor", "start_bio_enroll", "force_change_pin",
    "toggle_always_uv", "save_backup_file", "save_binary_file", "run_health_check", "get_device_status",
    "list_fingerprints", "cancel_bio_enroll", "export_ledger_csv", "remove_fingerprint", "start_reset_wizard",
    "set_min_pin_length", "export_backup_hmac", "import_backup_hmac", "dev_read_file_text", "write_frontend_log",
    "get_registered_keys", "get_bio_sensor_info", "inspect_backup_file", "get_ledger_template",
    "playground_register", "get_passkey_metadata", "set_fingerprint_name", "execute_ctap_command",
    "save_ledger_template", "delete_registered_key", "identify_connected_key", "export_backup_password",
    "import_backup_password", "playground_authenticate", "playground_pin_requirement",
    "identify_connected_key_silent"};

// gtest builds a new fixture for each test, so exit requests recorded by one test don't show up in
// another. The members are initialised before SetUp runs, which means the app already exists when
// the test bus is installed.
class DispatcherTest : public testing::Test {
 protected:
  // The backend is set through a free function and not handed to the app, so it has to be in place
  // before a test invokes a command that looks for a key.
  void SetUp() override {
    bus_ = std::make_shared<TestHidBus>();
    qxv_fido_core::hid::set_hid_backend(bus_);
  }
  // Clears the backend set in SetUp so that the bus of a finished test doesn't stay installed for
  // the next one. It runs while bus_ is still alive, since members are destroyed after TearDown.
  void TearDown() override { qxv_fido_core::hid::set_hid_backend(nullptr); }

  // Must stay declared above app_: members are initialised in declaration order, and make_app
  // takes this pointer. The fixture keeps its own reference to read the exit requests afterwards.
  std::shared_ptr<TestShell> shell_ = std::make_shared<TestShell>();
  AppHandle app_ = make_app(shell_);
  std::shared_ptr<TestHidBus> bus_;
};

// All commands run in turn against one app, so those listed after exit_app are invoked after an
// exit has already been requested and must still answer. Only handling and the number of answers
// are checked here; a rejection counts as an answer.
TEST_F(DispatcherTest, EveryCommandIsMatchedAndAnsweredExactlyOnce) {
  ASSERT_EQ(kAllCommands.size(), 54u);
  // The size alone would miss a name pasted twice in place of another: 53 distinct names plus one
  // repeat still make 54 entries, but the set would hold 53.
  ASSERT_EQ(std::set<std::string>(kAllCommands.begin(), kAllCommands.end()).size(), 54u);
  for (const auto& name : kAllCommands) {
    auto invocation = invoke(app_, name);
    EXPECT_TRUE(invocation.handled) << name;
    // Stops the test here because the next line dereferences the answer. A count of two would pass
    // this check and fail the next.
    ASSERT_TRUE(invocation.answer) << name << " was never answered";
    EXPECT_EQ(invocation.answer->answers, 1) << name;
  }
  // One request with code 0 across the whole run, so no command besides exit_app may ask the shell
  // to exit when called by name alone.
  EXPECT_EQ(shell_->exit_requests(), std::vector<int>{0});
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreLeftToTheShell) {
  // Near misses around the matching: "Exit_app" differs from a real name only in case,
  // "get_device_statu" is cut to 16 characters, a length other commands do have, and "abcdef" and
  // the 30-character names fall just outside the 7 to 29 range.
  for (const std::string name : {"exit_app ", "Exit_app", "get_device_statu", "", "abcdef",
                                 "abcdefghijklmnopqrstuvwxyz1234", "set_pi", "identify_connected_key_silentx"}) {
    auto invocation = invoke(app_, name);
    EXPECT_FALSE(invocation.handled) << '"' << name << '"';
    // An unmatched name must also stay unanswered, otherwise the shell's own reply would be a
    // second one.
    EXPECT_FALSE(invocation.answer) << '"' << name << '"';
  }
  EXPECT_TRUE(shell_->exit_requests().empty());
}

struct ArgumentCase {
  std::string command;
  Json args;
  // Passed to invoke as its last argument; when true, the call is expected to fail as a bytes
  // payload whatever args holds.
  bool bytes;
  // The full error text, compared for equality and not as a prefix.
  std::string expected;
};

TEST_F(DispatcherTest, ArgumentErrorsCarryTheReaderTexts) {
  // Arguments are read in a fixed order and the first failure is reported: change_pin with only
  // currentPin gets past it and names newPin. The range cases leave out the optional pin and still
  // reach minLength, where 300 is over the u8 maximum of 255. A wrongly typed pin is reported as
  // "integer" without its value, while deviceId 5 is echoed, so a PIN doesn't end up in an error
  // text. A bytes payload is refused even where the key is optional, as with pin in list_passkeys.
  const std::vector<ArgumentCase> cases = {
      {"select_device", Json::object(), false,
       "invalid args `deviceId` for command `select_device`: command select_device missing required key deviceId"},
      {"select_device", Json::array(), false,
       "invalid args `deviceId` for command `select_device`: command select_device missing required key deviceId"},
      {"select_device", {{"deviceId", 5}}, false,
       "invalid args `deviceId` for command `select_device`: invalid type: integer `5`, expected a string"},
      {"select_device", {{"deviceId", nullptr}}, false,
       "invalid args `deviceId` for command `select_device`: invalid type: null, expected a string"},
      {"select_device", Json::object(), true,
       "invalid args `deviceId` for command `select_device`: command select_device expected a value for key "
       "deviceId but the IPC call used a bytes payload"},
      {"set_min_pin_length", {{"minLength", 300}}, false,
       "invalid args `minLength` for command `set_min_pin_length`: invalid value: integer `300`, expected u8"},
      {"set_min_pin_length", {{"minLength", -1}}, false,
       "invalid args `minLength` for command `set_min_pin_length`: invalid value: integer `-1`, expected u8"},
      {"set_min_pin_length", {{"minLength", 4.5}}, false,
       "invalid args `minLength` for command `set_min_pin_length`: invalid type: floating point `4.5`, expected u8"},
      {"set_min_pin_length", {{"pin", 1234}, {"minLength", 4}}, false,
       "invalid args `pin` for command `set_min_pin_length`: invalid type: integer, expected a string"},
      {"list_passkeys", Json::object(), true,
       "invalid args `pin` for command `list_passkeys`: command list_passkeys expected a value for key pin but "
       "the IPC call used a bytes payload"},
      {"change_pin", Json::object(), false,
       "invalid args `currentPin` for command `change_pin`: command change_pin missing required key currentPin"},
      {"change_pin", {{"currentPin", "1234"}}, false,
       "invalid args `newPin` for command `change_pin`: command change_pin missing required key newPin"},
      {"reregister_key", {{"recordId", "r1"}}, false,
       "invalid args `allowModelMismatch` for command `reregister_key`: command reregister_key missing required "
       "key allowModelMismatch"},
      {"register_key", {{"nickname", "n"}, {"colorTag", "c"}, {"memo", "m"}, {"tags", "t"}}, false,
       "invalid args `tags` for command `register_key`: invalid type: string \"t\", expected a sequence"},
      {"register_key", {{"nickname", "n"}, {"colorTag", "c"}, {"memo", "m"}, {"tags", {1}}}, false,
       "invalid args `tags` for command `register_key`: invalid type: integer `1`, expected a string"},
      {"register_key",
       {{"nickname", "n"}, {"colorTag", "c"}, {"memo", "m"}, {"tags", Json::array()}, {"customFields", {1, 2}}},
       false, "invalid args `customFields` for command `register_key`: invalid type: sequence, expected a map"},
      {"register_key",
       {{"nickname", "n"}, {"colorTag", "c"}, {"memo", "m"}, {"tags", Json::array()}, {"allowTouchOnly", "yes"}},
       false,
       "invalid args `allowTouchOnly` for command `register_key`: invalid type: string \"yes\", expected a boolean"},
      {"uninstall_app", {{"keepData", "no"}}, false,
       "invalid args `keepData` for command `uninstall_app`: invalid type: string \"no\", expected a boolean"},
      {"write_frontend_log", {{"level", "error"}}, false,
       "invalid args `message` for command `write_frontend_log`: command write_frontend_log missing required key "
       "message"},
      {"save_binary_file", {{"filePath", "/tmp/x"}}, false,
       "invalid args `dataBase64` for command `save_binary_file`: command save_binary_file missing required key "
       "dataBase64"},
      {"execute_ctap_command", {{"request", 5}}, false,
       "invalid args `request` for command `execute_ctap_command`: invalid type: integer `5`, expected struct "
       "CtapCommandRequest"},
      {"execute_ctap_command", {{"request", Json::object()}}, false,
       "invalid args `request` for command `execute_ctap_command`: missing field `commandType`"},
      {"playground_pin_requirement", Json::object(), false,
       "invalid args `request` for command `playground_pin_requirement`: command playground_pin_requirement "
       "missing required key request"},
      {"save_ledger_template", {{"template", "x"}}, false,
       "invalid args `template` for command `save_ledger_template`: invalid type: string \"x\", expected struct "
       "LedgerTemplate"},
  };
  for (const auto& c : cases) {
    auto invocation = invoke(app_, c.command, c.args, c.bytes);
    ASSERT_TRUE(invocation.handled) << c.command;
    ASSERT_TRUE(invocation.answer) << c.command;
    // Checked ahead of the text so that a call which unexpectedly succeeds is reported with its
    // arguments.
    EXPECT_FALSE(invocation.answer->resolved) << c.command << " " << c.args.dump();
    EXPECT_EQ(invocation.answer->error(), c.expected) << c.args.dump();
  }
}

TEST_F(DispatcherTest, AbsentAndNullOptionalArgumentsAreNoArgumentError) {
  // Getting as far as the feature (a feature not in the build yet, the core finding no key, or the feature's
  // own first refusal) proves the arguments were read.
  const std::string no_key = "FIDO セキュリティキーが接続されていません。";
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // Covers pin both absent and null, minLength at 255, the largest value a u8 takes, and an extra
  // unknownMember, which is ignored. The register_key case also leaves out allowTouchOnly. The
  // reregister_key case ends at the record lookup, before a missing key would be reported.
  const std::vector<Case> cases = {
      {"list_passkeys", Json::object(), no_key},
      {"list_passkeys", {{"pin", nullptr}}, no_key},
      {"set_min_pin_length", {{"pin", nullptr}, {"minLength", 255}}, no_key},
      {"register_key", {{"nickname", "n"}, {"colorTag", "c"}, {"memo", "m"}, {"tags", {"a"}}, {"customFields", nullptr}},
       no_key},
      {"reregister_key", {{"recordId", "r"}, {"allowModelMismatch", false}, {"unknownMember", 1}},
       "RECORD_NOT_FOUND: 指定されたキーが見つかりません。"},
  };
  for (const auto& c : cases) {
    auto invocation = invoke(app_, c.command, c.args);
    ASSERT_TRUE(invocation.answer) << c.command;
    EXPECT_EQ(invocation.answer->error(), c.expected) << c.args.dump();
  }
}

TEST_F(DispatcherTest, ArgumentErrorSendsNothingToTheKey) {
  // Has to exist before the invocation, as it can only hold messages logged during its lifetime.
  LogCapture log;
  auto invocation = invoke(app_, "select_device", {{"deviceId", 5}});
  ASSERT_TRUE(invocation.answer);
  EXPECT_FALSE(invocation.answer->resolved);
  // Contact with the key is judged by the device client's INFO messages, so this check depends on
  // that log target keeping its name and level; if either changed, the list would be empty
  // regardless.
  EXPECT_TRUE(log.messages("INFO", "corvyn_key_manager_lib::device::client").empty());
}

}  // namespace
}  // namespace app_test
