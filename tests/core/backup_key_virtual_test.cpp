// The backup secret on virtual keys: a backup credential is made and its hmac-secret output asked, then
// asked again for a restore; the refusals of keys that cannot or will not give it, and where each fails.
#include <fido.h>
#include <fido/config.h>
#include <gtest/gtest.h>

#include "hid/fido_bridge.h"
#include "operations/backup_key.h"
#include "operations/make_credential.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"
#include "virtual_key/cbor.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;
using Secret = std::array<std::uint8_t, 32>;

const EventSink kSink{nullptr, noop_event_sink};
const std::string kPin = virtual_key::kVirtualKeyPin;
// CTAP2 command bytes, used to count what reached the key and to script its next answer to one of
// them.
constexpr std::uint8_t kMakeCredential = 0x01;
constexpr std::uint8_t kGetAssertion = 0x02;
constexpr std::uint8_t kClientPin = 0x06;
// Export and restore share this text for an assertion that succeeds but carries no hmac-secret
// output.
constexpr const char* kNoOutput = "セキュリティキーから HMAC Secret を取得できませんでした。";

// A restore needs only the credential id and the salt. The secret is kept to compare with what the
// key derives again.
struct Material {
  Bytes credential_id;
  Secret salt;
  Secret secret;
  std::string product_name;
  std::string aaguid;
};

// The reply is an array read by position: credential id, salt, secret, product name, AAGUID.
// Swapping the salt and the secret would still convert, since both are 32 bytes.
Material material_of(const Json& reply) {
  EXPECT_TRUE(reply.is_array() && reply.size() == 5) << reply.dump();
  return {reply[0].get<Bytes>(), reply[1].get<Secret>(), reply[2].get<Secret>(), reply[3].get<std::string>(),
          reply[4].get<std::string>()};
}

class BackupKey : public testing::VirtualBusTest {
 protected:

  // The expected secret is never passed on, so an equal result can only have been derived by the
  // key from the credential and the salt.
  corvyn::Result<Secret> recover(const Material& m, std::optional<std::string> pin) {
    auto reply = run(kind::RecoverHmacSecretForRestore{m.credential_id, std::move(pin), m.salt});
    if (!reply) return corvyn::make_error(reply.error());
    return reply->get<Secret>();
  }
};

// A key answers an assertion only under the relying party id its credential was made for, so with
// another id here the older backups could no longer be opened.
TEST_F(BackupKey, TheRelyingPartyNeverChanges) {
  // Every security-key backup ever written names its credential under this identifier.
  EXPECT_EQ(fido::BACKUP_RP_ID, "backup.keystead.corvyn.app");
  EXPECT_EQ(fido::BACKUP_RP_NAME, "Corvyn Backup");
}

TEST_F(BackupKey, TwoExportsGiveTheirOwnSecretsAndEachIsRecoveredByteForByte) {
  struct Case {
    const char* profile;
    std::optional<std::string> pin;
    const char* product;
    const char* aaguid;
  };
  const std::vector<Case> cases = {
      {"fido2", std::nullopt, "Corvyn Virtual FIDO2", "c07f17105a6e4b119e1a3c22410d0001"},
      {"fido2-pin", kPin, "Corvyn Virtual FIDO2 PIN", "c07f17105a6e4b119e1a3c22410d0002"},
  };
  for (const auto& c : cases) {
    auto key = plug_selected(c.profile);
    auto first = run(kind::DeriveHmacSecretForBackup{c.pin});
    ASSERT_TRUE(first) << c.profile << ": " << first.error();
    // The same key and the same PIN again: each export still makes a new credential and a new
    // salt, so no two backups share a secret.
    auto second = run(kind::DeriveHmacSecretForBackup{c.pin});
    ASSERT_TRUE(second) << c.profile << ": " << second.error();
    const Material a = material_of(*first);
    const Material b = material_of(*second);
    EXPECT_EQ(a.product_name, c.product);
    EXPECT_EQ(a.aaguid, c.aaguid);
    EXPECT_FALSE(a.credential_id.empty());
    EXPECT_NE(a.credential_id, b.credential_id) << c.profile;
    EXPECT_NE(a.salt, b.salt) << c.profile;
    EXPECT_NE(a.secret, b.secret) << c.profile;
    // The credential takes no storage on the key. Its id exists only in the reply, so losing that
    // id loses the secret.
    EXPECT_EQ(key->resident_credential_count(), 0u) << c.profile;
    // PIN-protected exports unlock the key's PIN token; without a PIN no PIN token is asked for.
    const auto& log = key->command_log();
    const bool pin_token_asked = std::any_of(log.begin(), log.end(), [](const auto& cmd) {
      // 0x05 and 0x09 are the sub-commands that fetch a PIN token. The command byte alone would
      // not do as a test, because hmac-secret uses the client PIN command for its key agreement
      // even when no PIN is given.
      return cmd.command == kClientPin && cmd.sub_command && (*cmd.sub_command == 0x05 || *cmd.sub_command == 0x09);
    });
    EXPECT_EQ(pin_token_asked, c.pin.has_value()) << c.profile;

    // Both are recovered after both were made, which shows that the second export left the first
    // one usable.
    for (const Material* m : {&a, &b}) {
      auto recovered = recover(*m, c.pin);
      ASSERT_TRUE(recovered) << c.profile << ": " << recovered.error();
      EXPECT_EQ(*recovered, m->secret) << c.profile;
    }
    // The key is taken out so that the next profile is selected on an otherwise empty bus.
    bus_->unplug(key);
  }
}

TEST_F(BackupKey, TheSecretDependsOnWhetherThePinWasGiven) {
  // The key keeps one random per credential for verified and one for unverified requests: a restore
  // without the PIN an export used gets another secret (no error), which the file's decryption refuses.
  plug_selected("fido2-pin");
  auto made = run(kind::DeriveHmacSecretForBackup{kPin});
  ASSERT_TRUE(made) << made.error();
  const Material m = material_of(*made);
  auto without_pin = recover(m, std::nullopt);
  ASSERT_TRUE(without_pin) << without_pin.error();
  EXPECT_NE(*without_pin, m.secret);
  // With the same credential and salt the PIN brings back the first secret, so the PIN alone made
  // the difference.
  auto with_pin = recover(m, kPin);
  ASSERT_TRUE(with_pin) << with_pin.error();
  EXPECT_EQ(*with_pin, m.secret);
}

TEST_F(BackupKey, AnotherKeyHasNoSuchCredential) {
  auto maker = plug_selected("fido2");
  auto made = run(kind::DeriveHmacSecretForBackup{std::nullopt});
  ASSERT_TRUE(made) << made.error();
  // With the maker gone, the restore can reach only the second key, which does not know this
  // credential id.
  bus_->unplug(maker);
  plug_selected("fido2-attested");
  auto recovered = recover(material_of(*made), std::nullopt);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(),
            "NO_CREDENTIALS: 暗号化に使用したセキュリティキーとは異なるキーが接続されているか、初期化されています。");
}

TEST_F(BackupKey, ExportRefusals) {
  // make_credentials tells how far an export got: 0 means it was refused before the key was asked
  // for a credential, 1 that the command had been sent.
  struct Case {
    const char* profile;
    std::optional<std::string> pin;
    std::optional<virtual_key::UserScript> user;
    std::string text;
    std::size_t make_credentials;
  };
  const std::vector<Case> cases = {
      {"fido2-nohmac", std::nullopt, std::nullopt,
       "HMAC_SECRET_NOT_SUPPORTED: 接続されているセキュリティキーは hmac-secret（暗号鍵導出拡張）に対応していません。"
       "パスワードによる暗号化をご利用ください。",
       0},
      {"fido2", std::nullopt, virtual_key::UserScript::deny(),
       "OPERATION_DENIED: セキュリティキーにより操作が拒否されました。", 1},
      {"preview", std::nullopt, std::nullopt, "PIN_REQUIRED: バックアップ用暗号鍵の作成には PIN の入力が必要です。", 1},
  };
  for (const auto& c : cases) {
    auto key = plug_selected(c.profile);
    if (c.user) key->set_user(*c.user);
    auto result = run(kind::DeriveHmacSecretForBackup{c.pin});
    ASSERT_FALSE(result) << c.profile;
    EXPECT_EQ(result.error(), c.text) << c.profile;
    EXPECT_EQ(key->count_commands(kMakeCredential), c.make_credentials) << c.profile;
    // None of these refusals may get as far as asking for the secret.
    EXPECT_EQ(key->count_commands(kGetAssertion), 0u) << c.profile;
    bus_->unplug(key);
  }
}

TEST_F(BackupKey, AWrongPinReachesTheCallerInsideTheRegistrationText) {
  auto key = plug_selected("fido2-pin");
  auto result = run(kind::DeriveHmacSecretForBackup{std::string("999999")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("バックアップ用暗号鍵の作成に失敗しました: ", 0), 0u) << result.error();
  // 0x31 is the status for an invalid PIN. Only the start of the text and this code are checked,
  // not the wording between them.
  EXPECT_NE(result.error().find("0x31"), std::string::npos) << result.error();
  // The PIN fails while its token is being fetched, so no credential is made.
  EXPECT_EQ(key->count_commands(kMakeCredential), 0u);
}

TEST_F(BackupKey, RestoreRefusals) {
  auto key = plug_selected("fido2-pin");
  auto made = run(kind::DeriveHmacSecretForBackup{kPin});
  ASSERT_TRUE(made) << made.error();
  const Material m = material_of(*made);

  // The refusal is set only now, because the export above needs a touch.
  key->set_user(virtual_key::UserScript::deny());
  auto denied = recover(m, kPin);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "OPERATION_DENIED: セキュリティキーにより操作が拒否されました。");
  // Without this the two cases below would be denied as well.
  key->set_user(virtual_key::UserScript::touch_now());

  // The status is scripted because this key would answer a request without the PIN with another
  // secret instead of refusing it.
  key->fail_next(kGetAssertion, 0x36);
  auto pin_needed = recover(m, std::nullopt);
  ASSERT_FALSE(pin_needed);
  EXPECT_EQ(pin_needed.error(), "PIN_REQUIRED: 復号鍵の取得には PIN の入力が必要です。");

  // 0x2F, a user action time-out, has no text of its own here and falls to the general one, which
  // carries the detail after its prefix.
  key->fail_next(kGetAssertion, 0x2F);
  auto other = recover(m, kPin);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().rfind("復号鍵の導出に失敗しました: ", 0), 0u) << other.error();
}

TEST_F(BackupKey, ACredentialWithoutHmacSecretGivesNoOutput) {
  // A credential of the backup relying party made without the extension: the key answers the assertion but
  // carries no output for it.
  plug_selected("fido2");
  fido::MakeCredentialParams params;
  params.rp_id = fido::BACKUP_RP_ID;
  params.rp_name = fido::BACKUP_RP_NAME;
  params.challenge = Bytes(32, 0x42);
  auto made = fido::make_credential_raw(params);
  ASSERT_TRUE(made) << made.failure().text;
  // Only the credential id is real. The restore fails before there is a secret to compare.
  Material m{made->credential_id, {}, {}, {}, {}};
  m.salt.fill(7);
  auto recovered = recover(m, std::nullopt);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(), kNoOutput);
}

TEST_F(BackupKey, AnExportWhoseAssertionCarriesNoOutputSaysSo) {
  // The key makes the credential, then answers the assertion with a well-formed reply whose authenticator data
  // has no extensions: user present, counter 1, no hmac-secret output.
  auto key = plug_selected("fido2");
  // 32 bytes of hash, one of flags and four of counter make the shortest valid authenticator data,
  // 37 bytes. The flag for extensions (0x80) is not set.
  Bytes auth_data(32, 0x11);
  auth_data.push_back(0x01);
  auth_data.insert(auth_data.end(), {0, 0, 0, 1});
  using virtual_key::Cbor;
  // A CTAP reply opens with its status byte, 0x00 for success, and the CBOR body follows.
  Bytes reply{0x00};
  // Members 1, 2 and 3 are the credential, the authenticator data and the signature. The id and
  // the signature are filler; the reply only has to be well formed.
  const Bytes body = Cbor::map({{Cbor(1), Cbor::map({{Cbor("id"), Cbor(Bytes(16, 0x22))}, {Cbor("type"), Cbor("public-key")}})},
                                {Cbor(2), Cbor(auth_data)},
                                {Cbor(3), Cbor(Bytes(70, 0x33))}})
                         .encode();
  reply.insert(reply.end(), body.begin(), body.end());
  key->reply_next(kGetAssertion, reply);
  auto result = run(kind::DeriveHmacSecretForBackup{std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNoOutput);
  // One command of each kind: the export does not start over when the output is missing.
  EXPECT_EQ(key->count_commands(kMakeCredential), 1u);
  EXPECT_EQ(key->count_commands(kGetAssertion), 1u);
}

TEST_F(BackupKey, AKeyThatMustChangeItsPinIsRefusedBeforeAnyPinExchange) {
  auto key = plug_selected("fido2-pin");
  {
    // The bridge lives in a block of its own, so it is closed before the requests below open the
    // key.
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    ASSERT_EQ(fido_dev_force_pin_change(bridge->get(), kPin.c_str()), FIDO_OK);
  }
  // Forcing the change needed the PIN itself, and those commands would spoil the zero counts at
  // the end.
  key->clear_command_log();
  auto exported = run(kind::DeriveHmacSecretForBackup{kPin});
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().rfind("FORCE_PIN_CHANGE: ", 0), 0u) << exported.error();
  // The credential id is filler too, since the refusal must come before the key looks it up.
  Material m{Bytes(48, 1), {}, {}, {}, {}};
  auto restored = recover(m, " " + kPin);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().rfind("FORCE_PIN_CHANGE: ", 0), 0u) << restored.error();
  // No client PIN command was sent, so the refusals cost no PIN retry. This holds for the restore
  // as well, whose PIN has a blank in front.
  EXPECT_EQ(key->count_commands(kClientPin), 0u);
  EXPECT_EQ(key->count_commands(kMakeCredential), 0u);
  EXPECT_EQ(key->count_commands(kGetAssertion), 0u);
}

}  // namespace
}  // namespace qxv_fido_core
