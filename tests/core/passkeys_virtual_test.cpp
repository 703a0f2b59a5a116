// getPasskeyMetadata, listPasskeys and deletePasskey on the virtual authenticator: what the key holds, the
// command bytes and PIN tokens it receives, and the texts of every refusal.
#include <fido.h>
#include <fido/config.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvyn/hex.h"
#include "corvyn/log.h"
#include "hid/fido_bridge.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"
#include "virtual_key/crypto.h"
#include "virtual_key/pass_through.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

const EventSink kSink{nullptr, noop_event_sink};
const std::string kPin = virtual_key::kVirtualKeyPin;
// CTAP command bytes, used to count entries in the key's log and to pick the command that should
// fail.
constexpr std::uint8_t kClientPin = 0x06;
constexpr std::uint8_t kCredentialManagement = 0x0A;
constexpr std::uint8_t kCredentialManagementPreview = 0x41;

// fido_cred_free takes a pointer to the pointer and sets it to null, so it is given the address of
// the local parameter. The unique_ptr itself is left as it was.
struct CredDeleter {
  void operator()(fido_cred_t* c) const { fido_cred_free(&c); }
};

// A null name is passed to libfido2 as not given, and the listing later shows it as an empty text.
// user_id holds raw bytes, which the listing shows as hex: {0x01, 0xAB} becomes "01ab".
struct NewPasskey {
  std::string rp_id;
  const char* rp_name = nullptr;
  const char* user_name = nullptr;
  const char* display_name = nullptr;
  virtual_key::Bytes user_id;
};

std::string sha256_hex(const std::string& text) {
  return corvyn::hex_encode(virtual_key::sha256(virtual_key::as_span(text)));
}

class Passkeys : public testing::VirtualBusTest {
 protected:

  // A discoverable credential made through libfido2 with the key's PIN; answers its id as hex.
  static std::string make_passkey(virtual_key::VirtualKey& key, const NewPasskey& p) {
    // The bridge is local, so the key is closed again before the test sends its own request.
    auto bridge = hid::open_fido_bridge(key.path());
    EXPECT_TRUE(bridge) << (bridge ? "" : bridge.error());
    // EXPECT lets the function run on, and the code below dereferences the bridge. The empty id
    // then makes later comparisons fail as well.
    if (!bridge) return {};
    std::unique_ptr<fido_cred_t, CredDeleter> cred(fido_cred_new());
    // The client data is a fixed text, since the tests never verify the attestation; libfido2 just
    // needs a hash to send.
    const auto hash = virtual_key::sha256(virtual_key::as_span("{\"type\":\"webauthn.create\"}"));
    fido_cred_set_type(cred.get(), COSE_ES256);
    fido_cred_set_clientdata_hash(cred.get(), hash.data(), hash.size());
    fido_cred_set_rp(cred.get(), p.rp_id.c_str(), p.rp_name);
    fido_cred_set_user(cred.get(), p.user_id.data(), p.user_id.size(), p.user_name, p.display_name, nullptr);
    // Credential management lists discoverable credentials, so without this option the new passkey
    // would not appear in any listing.
    fido_cred_set_rk(cred.get(), FIDO_OPT_TRUE);
    // Works only on a key whose PIN is kPin, so the tests call it with profiles that have that PIN
    // set.
    EXPECT_EQ(fido_dev_make_cred(bridge->get(), cred.get(), kPin.c_str()), FIDO_OK);
    // The id is copied into a string here because its bytes belong to cred, which is freed on
    // return.
    return corvyn::hex_encode(
        std::span<const std::uint8_t>(fido_cred_id_ptr(cred.get()), fido_cred_id_len(cred.get())));
  }
};

// Builds one expected row of the listing. rpidHash is computed from rp_id, so a row also proves
// that the hash belongs to the relying party it is listed under.
Json entry(const std::string& id, const std::string& rp_id, const std::string& rp_name, const std::string& user_name,
           const std::string& display_name, const std::string& user_id) {
  return Json{{"credentialId", id},
              {"rpId", rp_id},
              {"rpName", rp_name},
              {"userName", user_name},
              {"userDisplayName", display_name},
              {"userId", user_id},
              {"rpidHash", sha256_hex(rp_id)}};
}

// The passkeys are made in the order alice, carol, bob, with carol's relying party in between, so
// the listing has to group by relying party: bob comes before carol although he was added later.
TEST_F(Passkeys, ListsCountsAndDeletesTheCredentialsOfSeveralRelyingParties) {
  auto key = plug_selected("fido2-pin");
  const auto alice = make_passkey(*key, {"example.org", "Example", "alice", "Alice A.", {0x01, 0xAB}});
  const auto carol = make_passkey(*key, {"corvyn.test", nullptr, "carol", nullptr, {0xFE}});
  const auto bob = make_passkey(*key, {"example.org", "Example", "bob", "Bob B.", {0x0C, 0xDE}});

  auto metadata = run(kind::GetPasskeyMetadata{kPin});
  ASSERT_TRUE(metadata) << metadata.error();
  // 3 used plus 22 free gives 25, the free count that an empty key of this profile reports in the
  // next test.
  EXPECT_EQ(*metadata,
            (Json{{"existingResidentCredentialsCount", 3}, {"maxPossibleRemainingResidentCredentialsCount", 22}}));

  // Relying parties in the order the key enumerates them, credentials in key order within each; hex in
  // lower case; a name the key does not give is an empty text.
  auto listed = run(kind::ListPasskeys{kPin});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array({entry(alice, "example.org", "Example", "alice", "Alice A.", "01ab"),
                                  entry(bob, "example.org", "Example", "bob", "Bob B.", "0cde"),
                                  entry(carol, "corvyn.test", "", "carol", "", "fe")}));

  // The id is read in either case.
  std::string upper = bob;
  // The cast to unsigned char is required: toupper has undefined behaviour for negative char
  // values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto deleted = run(kind::DeletePasskey{upper, kPin});
  ASSERT_TRUE(deleted) << deleted.error();
  // A successful deletion answers JSON null; the count and the second listing are what prove the
  // effect.
  EXPECT_EQ(*deleted, Json(nullptr));
  EXPECT_EQ(key->resident_credential_count(), 2u);
  listed = run(kind::ListPasskeys{kPin});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array({entry(alice, "example.org", "Example", "alice", "Alice A.", "01ab"),
                                  entry(carol, "corvyn.test", "", "carol", "", "fe")}));

  // Deleting what the key does not hold is an error, not a quiet success.
  deleted = run(kind::DeletePasskey{bob, kPin});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "パスキーの削除に失敗しました: CTAP2_ERR_NO_CREDENTIALS (0x2E)");
  EXPECT_EQ(key->resident_credential_count(), 2u);
}

// An empty key is a success with an empty array and a zero count, not an error.
TEST_F(Passkeys, AKeyWithoutPasskeysListsNothing) {
  auto key = plug_selected("fido2-pin");
  auto listed = run(kind::ListPasskeys{kPin});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, Json::array());
  auto metadata = run(kind::GetPasskeyMetadata{kPin});
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ((*metadata)["existingResidentCredentialsCount"], 0);
  EXPECT_EQ((*metadata)["maxPossibleRemainingResidentCredentialsCount"], 25);
}

// NO_CREDENTIALS from the credential management exchange means "none" for the reading requests; every other
// status is a failure with the library's text.
TEST_F(Passkeys, CredentialManagementFailuresByStatus) {
  auto key = plug_selected("fido2-pin");
  make_passkey(*key, {"example.org", "Example", "alice", "Alice", {0x01}});
  // answer holds the expected JSON when the request should succeed; std::nullopt means it should
  // fail with the text in error.
  struct Case {
    ServiceRequest request;
    std::uint8_t status;
    std::optional<Json> answer;
    std::string error;
  };
  // With 0x2E the metadata answer is zero for both counts, free places included, although the key
  // holds a passkey: the answer follows the status, not the contents. Deletion treats the same
  // status as a failure, because a named credential was not found. The id "00" is valid hex, so
  // that request gets as far as the key.
  const std::vector<Case> cases = {
      {kind::GetPasskeyMetadata{kPin}, 0x2E,
       Json{{"existingResidentCredentialsCount", 0}, {"maxPossibleRemainingResidentCredentialsCount", 0}}, ""},
      {kind::GetPasskeyMetadata{kPin}, 0x7F, std::nullopt, "パスキー情報の取得に失敗しました: CTAP2_ERR_OTHER (0x7F)"},
      {kind::ListPasskeys{kPin}, 0x2E, Json::array(), ""},
      {kind::ListPasskeys{kPin}, 0x7F, std::nullopt, "RP 一覧の取得に失敗しました: CTAP2_ERR_OTHER (0x7F)"},
      {kind::DeletePasskey{"00", kPin}, 0x2E, std::nullopt,
       "パスキーの削除に失敗しました: CTAP2_ERR_NO_CREDENTIALS (0x2E)"},
  };
  for (const auto& c : cases) {
    // Armed immediately before the request, as it affects the next credential management command.
    // Each row arms its own failure.
    key->fail_next(kCredentialManagement, c.status);
    auto result = run(c.request);
    const auto name = std::string(operation_name(c.request));
    if (c.answer) {
      ASSERT_TRUE(result) << name << ": " << result.error();
      EXPECT_EQ(*result, *c.answer) << name;
    } else {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error(), c.error) << name;
    }
  }
  // The passkey made at the start must survive all the rows, the failed deletion included.
  EXPECT_EQ(key->resident_credential_count(), 1u);
}

// A PIN that is absent and one that is empty are treated alike. The key's state chooses the
// message: "fido2-pin" asks for the PIN to be entered, while "fido2", with none set, says that one
// has to be set up first, in wording that differs by request.
TEST_F(Passkeys, WithoutAPinNothingButGetInfoIsSent) {
  struct Case {
    std::string profile;
    ServiceRequest request;
    std::string error;
  };
  const std::string enter_pin = "セキュリティキーの PIN を入力してください。";
  const std::vector<Case> cases = {
      {"fido2-pin", kind::GetPasskeyMetadata{std::nullopt}, enter_pin},
      {"fido2-pin", kind::ListPasskeys{std::string()}, enter_pin},
      {"fido2-pin", kind::DeletePasskey{"0a0b", std::nullopt}, enter_pin},
      {"fido2", kind::GetPasskeyMetadata{std::nullopt},
       "パスキーの確認を行うには、セキュリティキーの PIN 設定が必要です。"},
      {"fido2", kind::ListPasskeys{std::string()},
       "パスキーの確認・削除を行うには、セキュリティキーの PIN 設定が必要です。"},
      {"fido2", kind::DeletePasskey{"0a0b", std::nullopt},
       "パスキーの削除を行うには、セキュリティキーの PIN 設定が必要です。"},
  };
  for (const auto& c : cases) {
    auto key = plug_selected(c.profile);
    // Leaves just the commands caused by the request, so the zero counts below are about it alone.
    key->clear_command_log();
    auto result = run(c.request);
    ASSERT_FALSE(result) << c.profile;
    EXPECT_EQ(result.error(), c.error) << c.profile << " " << operation_name(c.request);
    EXPECT_EQ(key->count_commands(kClientPin), 0u);
    EXPECT_EQ(key->count_commands(kCredentialManagement), 0u);
    EXPECT_EQ(key->count_commands(kCredentialManagementPreview), 0u);
    // The next row plugs its own key, so this one has to leave the bus first.
    bus_->unplug(key);
  }
}

// A wrong PIN costs exactly one retry and its status is the detail of the request's failure text.
TEST_F(Passkeys, AWrongPinIsTheDetailOfEachFailure) {
  const std::string wrong = "654321";
  const std::string detail = "CTAP2_ERR_PIN_INVALID (0x31)";
  // The deletion's id is left empty here because it exists only once the passkey has been made
  // inside the loop.
  const std::vector<std::pair<ServiceRequest, std::string>> cases = {
      {kind::GetPasskeyMetadata{wrong}, "パスキー情報の取得に失敗しました: " + detail},
      {kind::ListPasskeys{wrong}, "RP 一覧の取得に失敗しました: " + detail},
      {kind::DeletePasskey{"", wrong}, "パスキーの削除に失敗しました: " + detail},
  };
  for (const auto& [request, error] : cases) {
    auto key = plug_selected("fido2-pin");
    const auto id = make_passkey(*key, {"example.org", "Example", "alice", "Alice", {0x01}});
    // Read after make_passkey, so that its own use of the right PIN cannot affect the difference.
    const int retries = key->pin_retries();
    ServiceRequest sent = request;
    // get_if yields null for the other request kinds, which go out as they are. The id is a real
    // one, so nothing but the PIN can be the reason for the refusal.
    if (auto* deletion = std::get_if<kind::DeletePasskey>(&sent)) deletion->credential_id = id;
    auto result = run(sent);
    ASSERT_FALSE(result) << operation_name(request);
    EXPECT_EQ(result.error(), error);
    EXPECT_EQ(key->pin_retries(), retries - 1) << operation_name(request);
    // The wrong PIN must leave the passkey in place. The count is 1 in each pass because every
    // pass works on a key of its own.
    EXPECT_EQ(key->resident_credential_count(), 1u);
    bus_->unplug(key);
  }
}

// Each id breaks one rule: "abc" has three digits, "0g" a letter outside hex, and "0x12" an even
// length but an x. A 0x prefix is therefore not accepted, and the index in the message counts from
// zero.
TEST_F(Passkeys, AnIdThatIsNotHexIsRefusedBeforeAnyKeyIsOpened) {
  // No key is plugged: reaching the open would answer "no key connected" instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "無効なクレデンシャルIDです: OddLength"},
      {"0g", "無効なクレデンシャルIDです: InvalidHexCharacter { c: 'g', index: 1 }"},
      {"0x12", "無効なクレデンシャルIDです: InvalidHexCharacter { c: 'x', index: 1 }"},
  };
  for (const auto& [id, error] : cases) {
    auto result = run(kind::DeletePasskey{id, kPin});
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), error);
  }
}

TEST_F(Passkeys, AKeyThatDemandsAPinChangeIsNotAskedForAToken) {
  auto key = plug_selected("fido2-pin");
  {
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), kPin.c_str()), FIDO_OK);
  }
  // Forcing the PIN change itself needed a PIN token, so those commands are dropped from the log
  // before counting.
  key->clear_command_log();
  // One PIN has a leading space, and it must get the same answer as the others.
  const std::vector<ServiceRequest> requests = {kind::GetPasskeyMetadata{kPin}, kind::ListPasskeys{" " + kPin},
                                                kind::DeletePasskey{"0a0b", kPin}};
  for (const auto& request : requests) {
    auto result = run(request);
    ASSERT_FALSE(result) << operation_name(request);
    // rfind with position 0 tests for a prefix: it returns 0 if the text starts with the marker
    // and npos otherwise. The rest of the wording is left open.
    EXPECT_EQ(result.error().rfind("FORCE_PIN_CHANGE: ", 0), 0u) << result.error();
  }
  // With no clientPIN command sent, the refusal can cost no PIN retry.
  EXPECT_EQ(key->count_commands(kClientPin), 0u);
  EXPECT_EQ(key->count_commands(kCredentialManagement), 0u);
}

// CTAP 2.1 keys get authenticatorCredentialManagement with a token carrying the credential management
// permission; older keys the preview command with a token from the legacy getPinToken.
TEST_F(Passkeys, TheCommandAndTokenFollowTheKeysVersion) {
  struct Case {
    std::string profile;
    std::uint8_t command;
    std::uint8_t other_command;
    // The clientPIN subcommand that fetches the token: 0x09 asks for one with permissions, 0x05 is
    // the legacy getPinToken.
    int token_subcommand;
  };
  for (const auto& c : {Case{"fido2-pin", kCredentialManagement, kCredentialManagementPreview, 0x09},
                        Case{"preview", kCredentialManagementPreview, kCredentialManagement, 0x05}}) {
    auto key = plug_selected(c.profile);
    const auto id = make_passkey(*key, {"example.org", "Example", "alice", "Alice", {0x01}});
    // make_passkey fetched a token of its own, which would spoil the count of four below.
    key->clear_command_log();
    auto listed = run(kind::ListPasskeys{kPin});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u) << c.profile;
    EXPECT_EQ((*listed)[0]["credentialId"], id);
    auto metadata = run(kind::GetPasskeyMetadata{kPin});
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ((*metadata)["existingResidentCredentialsCount"], 1);
    auto deleted = run(kind::DeletePasskey{id, kPin});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(key->resident_credential_count(), 0u) << c.profile;

    EXPECT_GT(key->count_commands(c.command), 0u) << c.profile;
    EXPECT_EQ(key->count_commands(c.other_command), 0u) << c.profile;
    int tokens = 0;
    for (const auto& command : key->command_log()) {
      // sub_command is optional, so it is tested before the lines below dereference it.
      if (command.command != kClientPin || !command.sub_command) continue;
      // 0x02 is getKeyAgreement, which goes before a token request. Any other clientPIN
      // subcommand, such as the other version's token request, fails the test.
      EXPECT_TRUE(*command.sub_command == 0x02 || *command.sub_command == c.token_subcommand)
          << c.profile << " clientPIN " << *command.sub_command;
      if (*command.sub_command != c.token_subcommand) continue;
      ++tokens;
      if (c.token_subcommand == 0x09) {
        // Parameter 9 is the permission set. The comparison is exact, so a token with further
        // permissions would fail too.
        const auto* permissions = command.params.find(9);
        ASSERT_NE(permissions, nullptr);
        EXPECT_EQ(permissions->as_int(), 0x04);  // credential management
      }
    }
    // RP list, the one RP's credentials, metadata, deletion: each with its own token.
    EXPECT_EQ(tokens, 4) << c.profile;
    bus_->unplug(key);
  }
}

// A one-shot key failure armed when a chosen credential management subcommand is written for the n-th
// time, counted over every connection.
struct NthSubcommandFailure {
  std::shared_ptr<virtual_key::VirtualKey> key;
  int subcommand;
  int nth;
  std::uint8_t status;
  // Kept here and not in the connection, because a listing may open the key more than once and the
  // count has to carry on across those connections.
  int seen = 0;
};

// Hands the bus's reports through, and arms the failure when its subcommand's turn comes.
class FailingNthSubcommand : public virtual_key::PassThroughConnection {
 public:
  // Keeps a reference, so the shared failure must outlive the connection. In the test below the
  // backend's factory holds a shared_ptr to it.
  FailingNthSubcommand(std::unique_ptr<hid::HidConnection> opened, NthSubcommandFailure& failure)
      : PassThroughConnection(std::move(opened)), failure_(failure) {}
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    // After the CTAP command: map header, key 1, subcommand.
    if (report.size() > 11 && virtual_key::starts_cbor_command(report, kCredentialManagement) &&
        report[10] == 0x01 && report[11] == failure_.subcommand && ++failure_.seen == failure_.nth) {
      // Armed before the report is handed on, so the failure is in place when the key handles this
      // very command.
      failure_.key->fail_next(kCredentialManagement, failure_.status);
    }
    return PassThroughConnection::write(report);
  }

 private:
  NthSubcommandFailure& failure_;
};

// Returns the service's warnings in file order, ignoring other levels and modules. If the file
// cannot be opened the loop does not run and the result is empty.
std::vector<std::string> warn_lines(const std::filesystem::path& log) {
  std::ifstream in(log / "app.log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.find("[WARN][qxv_fido_core::fido::service] ") != std::string::npos) out.push_back(line);
  }
  return out;
}

// The second of three relying parties fails, so the test shows that the listing carries on past
// the failure and keeps what came before it.
TEST_F(Passkeys, ARelyingPartyThatCannotBeListedIsSkipped) {
  auto key = plug_selected("fido2-pin");
  const auto a = make_passkey(*key, {"a.example", "A", "ann", "Ann", {0x0A}});
  // This id is not kept: the passkey is on the key but must be missing from both listings.
  make_passkey(*key, {"b.example", "B", "ben", "Ben", {0x0B}});
  const auto c = make_passkey(*key, {"c.example", "C", "cat", "Cat", {0x0C}});
  // The process id keeps test runs that overlap from sharing a log directory.
  const auto log_dir = std::filesystem::temp_directory_path() / ("corvyn-passkeys-log-" + std::to_string(::getpid()));
  corvyn::log::FileLogConfig config;
  config.directory = log_dir;
  ASSERT_TRUE(corvyn::log::install_file_log(config));

  struct Case {
    std::uint8_t status;
    std::size_t warnings;
  };
  // Both statuses skip the relying party. 0x7F leaves one warning, while 0x2E means there was
  // nothing to list and is passed over silently.
  for (const auto& [status, warnings] : {Case{0x7F, 1}, Case{0x2E, 0}}) {
    // enumerateCredentialsBegin (0x04) of the second relying party fails.
    auto failure = std::make_shared<NthSubcommandFailure>(NthSubcommandFailure{key, 0x04, 2, status});
    // The lambda captures the shared_ptr by value, which keeps the failure alive for as long as
    // the backend can still open connections.
    hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(bus_, [failure](auto opened) {
      return std::make_unique<FailingNthSubcommand>(std::move(opened), *failure);
    }));
    // The log grows over both rows, so the difference is what counts: the second row finds the
    // first row's warning already there and must add none.
    const auto before = warn_lines(log_dir).size();
    auto listed = run(kind::ListPasskeys{kPin});
    ASSERT_TRUE(listed) << listed.error();
    // Has to hold before the two entries are indexed below.
    ASSERT_EQ(listed->size(), 2u) << int{status};
    EXPECT_EQ((*listed)[0]["credentialId"], a);
    EXPECT_EQ((*listed)[1]["credentialId"], c);
    const auto lines = warn_lines(log_dir);
    ASSERT_EQ(lines.size() - before, warnings) << int{status};
    if (warnings == 1) {
      EXPECT_NE(lines.back().find("Failed to enumerate credentials for an RP: CTAP2_ERR_OTHER (0x7F)"),
                std::string::npos)
          << lines.back();
    }
  }
  // Logging is switched off before the directory it writes to is removed.
  corvyn::log::disable_all();
  std::filesystem::remove_all(log_dir);
}

}  // namespace
}  // namespace qxv_fido_core
