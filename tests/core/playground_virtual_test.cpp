// The playground's three kinds through execute_request against software keys: the PIN verdict, registration
// choices and their refusals, sign-in with signature checks, and attestation with a certificate chain.
#include <fido.h>
#include <fido/config.h>
#include <gtest/gtest.h>

#include "corvyn/hex.h"
#include "hid/fido_bridge.h"
#include "operations/playground.h"
#include "qxv_fido_core/service.h"
#include "virtual_bus_fixture.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;
using virtual_key::kVirtualKeyPin;

const EventSink kSink{};

// Command bytes as the key's log records them. Tests compare them with the log to prove that a
// request did, or did not, get as far as the key.
constexpr std::uint8_t kCtapMakeCredential = 0x01;
constexpr std::uint8_t kCtapGetAssertion = 0x02;

// Builds a request with no PIN and no exclude list; tests set those afterwards where the case
// needs them. The order of the algorithms is the order of preference, so with these defaults an
// ES256-capable key makes an ES256 credential (-7).
PlaygroundRegisterRequest registration(std::string name, std::string uv = "preferred", std::string rk = "preferred",
                                       std::string attestation = "none") {
  PlaygroundRegisterRequest request;
  request.user_name = std::move(name);
  request.user_verification = std::move(uv);
  request.resident_key = std::move(rk);
  request.attestation = std::move(attestation);
  request.algorithms = {"es256", "eddsa"};
  return request;
}

// Takes the request by value, so a test that passes a named request keeps it intact and can alter
// and send it again.
corvyn::Result<Json> run_register(PlaygroundRegisterRequest request) {
  return execute_request(kind::PlaygroundRegister{std::move(request)}, kSink);
}

corvyn::Result<Json> run_authenticate(PlaygroundAuthenticateRequest request) {
  return execute_request(kind::PlaygroundAuthenticate{std::move(request)}, kSink);
}

// Leaving out rk sends no resident key choice at all, which is a different input from
// "discouraged". Sign-in checks use this form, since the choice belongs to registration.
corvyn::Result<Json> run_pin_check(std::string operation, std::string uv, std::optional<std::string> rk = {}) {
  return execute_request(kind::PlaygroundPinRequirement{{std::move(operation), std::move(uv), std::move(rk)}}, kSink);
}

// Turns a registration reply into the entry that sign-in later checks signatures against. A field
// that is missing or of another type throws here, so a change to the reply's shape fails the test
// at this point.
PlaygroundKnownCredential known_from(const Json& registered) {
  return {registered.at("credentialId").get<std::string>(), registered.at("publicKey").get<std::string>(),
          registered.at("publicKeyAlg").get<std::int32_t>()};
}

class Playground : public testing::VirtualBusTest {
 protected:
  // Runs a libfido2 call on the plugged key outside the application, as another client would.
  void with_device(const std::shared_ptr<virtual_key::VirtualKey>& key, const std::function<int(fido_dev_t*)>& call) {
    auto bridge = hid::open_fido_bridge(key->path());
    ASSERT_TRUE(bridge) << bridge.error();
    ASSERT_EQ(call(bridge->get()), FIDO_OK);
  }
};

// Each row plugs a fresh key and asks for the verdict, which is true when the user must type a PIN
// before the operation.
TEST_F(Playground, PinVerdictFollowsTheKeysOptions) {
  struct Case {
    const char* profile;
    const char* operation;
    const char* uv;
    std::optional<std::string> rk;
    bool needed;
  };
  // Rows are chosen to differ in one input. Registration with "discouraged" twice gives false on
  // fido2-pin but true on preview, so the key's options decide; changing rk to "preferred" on
  // fido2-pin turns false into true.
  const Case cases[] = {
      {"fido2", "register", "required", "required", false},  // no PIN set: never
      {"fido2", "authenticate", "required", std::nullopt, false},
      {"fido2-pin", "authenticate", "preferred", std::nullopt, true},
      {"fido2-pin", "authenticate", "discouraged", std::nullopt, false},
      {"fido2-pin", "register", "discouraged", "discouraged", false},  // makeCredUvNotRqd
      {"fido2-pin", "register", "discouraged", "preferred", true},     // a resident key needs the PIN
      {"fido2-pin", "register", "discouraged", std::nullopt, false},
      {"bio", "register", "preferred", "preferred", true},       // no fingerprint enrolled yet: the PIN
      {"preview", "register", "discouraged", "discouraged", true},  // no makeCredUvNotRqd
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.operation + " " + c.uv);
    auto key = plug(c.profile);
    auto verdict = run_pin_check(c.operation, c.uv, c.rk);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, Json(c.needed));
    // Unplugged before the next row, so that one key at a time is on the bus and the verdict can't
    // come from an earlier profile.
    bus_->unplug(key);
  }
}

TEST_F(Playground, PinVerdictWithFingerprintsAlwaysUvAndForcedChange) {
  virtual_key::Profile bio = virtual_key::profile_by_name("bio").value();
  // Changes a local copy of the profile. With one finger enrolled, the same "preferred"
  // registration that needs the PIN in the table above no longer does.
  bio.initial_fingerprints = 1;
  auto key = plug(bio);
  EXPECT_EQ(*run_pin_check("register", "preferred", "preferred"), Json(false));  // the finger verifies
  EXPECT_EQ(*run_pin_check("register", "discouraged", "discouraged"), Json(false));
  bus_->unplug(key);

  key = plug("fido2-pin");
  // Always-UV overrides the caller's choice: sign-in with "discouraged" on this profile gives
  // false in the table above and true after this call.
  with_device(key, [](fido_dev_t* dev) { return fido_dev_toggle_always_uv(dev, kVirtualKeyPin); });
  EXPECT_EQ(*run_pin_check("authenticate", "discouraged"), Json(true));
  // Done last because a pending PIN change replaces the verdict with an error, so no true or false
  // could be read after it.
  with_device(key, [](fido_dev_t* dev) { return fido_dev_force_pin_change(dev, kVirtualKeyPin); });
  auto refused = run_pin_check("authenticate", "preferred");
  ASSERT_FALSE(refused);
  // Tests for a prefix: the code before the colon is fixed, while the wording after it may change.
  EXPECT_EQ(refused.error().rfind("FORCE_PIN_CHANGE: ", 0), 0u) << refused.error();
}

// Follows one registration both ways: the reply the caller gets, then the parameters the key
// received.
TEST_F(Playground, RegistrationReportsTheCredentialAndItsChoices) {
  auto key = plug("fido2");
  auto request = registration("  alice  ", "preferred", "preferred", "direct");
  // EdDSA comes first so that the result, -8, proves the order is kept; the usual order would give
  // -7. "rsa" is not among the names that are sent on, so three names become two parameters.
  request.algorithms = {"eddsa", "rsa", "es256"};
  auto registered = run_register(request);
  ASSERT_TRUE(registered) << registered.error();
  const Json& r = *registered;
  EXPECT_EQ(r.at("rpId"), "playground.keystead.corvyn.app");
  EXPECT_EQ(r.at("userName"), "alice");
  EXPECT_EQ(r.at("userId").get<std::string>().size(), 32u);
  EXPECT_EQ(r.at("challenge").get<std::string>().size(), 64u);
  EXPECT_EQ(r.at("residentKey"), true);
  EXPECT_EQ(r.at("publicKeyAlg"), -8);  // the first algorithm the key supports, in the order asked
  EXPECT_EQ(r.at("publicKeyType"), "EdDSA");
  // An Ed25519 public key is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(r.at("publicKey").get<std::string>().size(), 64u);
  EXPECT_EQ(r.at("fmt"), "packed");
  // Self attestation is signed with the credential's own key. Its algorithm therefore equals
  // publicKeyAlg, and there is no certificate to take a subject from.
  EXPECT_EQ(r.at("attestationType"), "self");
  EXPECT_EQ(r.at("attestationAlg"), -8);
  EXPECT_EQ(r.at("attestationVerified"), true);
  EXPECT_EQ(r.at("attestationSubject"), nullptr);
  EXPECT_EQ(r.at("flags").at("userPresent"), true);
  EXPECT_EQ(r.at("flags").at("attestedCredentialData"), true);
  // This key has no PIN, yet the choice counts as met, because "preferred" accepts a key that
  // cannot verify the user.
  EXPECT_EQ(r.at("userVerificationSatisfied"), true);
  EXPECT_EQ(r.at("aaguid"), "c07f17105a6e4b119e1a3c22410d0001");
  EXPECT_EQ(key->resident_credential_count(), 1u);

  // What the key was sent: the two known algorithms in the order asked, the trimmed name.
  const auto log = key->command_log();
  // Refers into the local copy of the log, which must outlive it. The registration has to be the
  // last command sent, so no other request may run before this point.
  const auto& sent = log.back();
  ASSERT_EQ(sent.command, kCtapMakeCredential);
  // In makeCredential, parameter 3 is the user entity and 4 the list of algorithms, most preferred
  // first.
  const auto* algorithms = sent.params.find(4);
  ASSERT_TRUE(algorithms);
  ASSERT_EQ(algorithms->items().size(), 2u);
  EXPECT_EQ(algorithms->items()[0].find("alg")->as_int(), -8);
  EXPECT_EQ(algorithms->items()[1].find("alg")->as_int(), -7);
  EXPECT_EQ(sent.params.find(3)->find("name")->as_text(), "alice");
}

TEST_F(Playground, AttestationNoneAndResidentKeyChoices) {
  auto key = plug("fido2");
  auto none = run_register(registration("bob", "preferred", "discouraged", "none"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->at("fmt"), "none");
  EXPECT_EQ(none->at("attestationType"), "none");
  // Null means there was no statement to check; false would mean that a check failed.
  EXPECT_EQ(none->at("attestationVerified"), nullptr);
  EXPECT_EQ(none->at("attestationSubject"), nullptr);
  EXPECT_EQ(none->at("attestationCertCount"), 0);
  EXPECT_EQ(none->at("attestationAlg"), -7);  // the key's own value, whatever was asked
  EXPECT_EQ(none->at("residentKey"), false);
  EXPECT_EQ(key->resident_credential_count(), 0u);

  // The same profile without resident key support separates the two choices: "preferred" falls
  // back to an ordinary credential, while "required" is refused.
  virtual_key::Profile no_rk = virtual_key::profile_by_name("fido2").value();
  no_rk.resident_keys = false;
  bus_->unplug(key);
  key = plug(no_rk);
  auto preferred = run_register(registration("carol", "preferred", "preferred"));
  ASSERT_TRUE(preferred) << preferred.error();
  EXPECT_EQ(preferred->at("residentKey"), false);
  auto required = run_register(registration("carol", "preferred", "required"));
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), "RK_UNSUPPORTED: このキーは常駐クレデンシャル (パスキー) に対応していません。");
}

// The log is cleared after plugging in and must still be empty at the end. Opening a key reads its
// getInfo, so an empty log shows that these requests were refused before any open.
TEST_F(Playground, RequestsThatCannotBeSentAreRefusedBeforeTheKeyIsTouched) {
  auto key = plug("fido2");
  key->clear_command_log();
  // U+3000 is the full-width space. Trimming has to remove it as well as the ASCII blanks,
  // otherwise this name would pass as non-empty.
  auto blank = registration(" \u3000 ");
  auto upper = registration("dave");
  // Algorithm names are matched by exact case, so "ES256" is unknown and leaves nothing to offer
  // the key.
  upper.algorithms = {"ES256"};
  auto odd = registration("erin");
  // Three digits cannot form whole bytes. The sign-in case below uses "zz", which has an even
  // length but no hex digits, so both ways of being malformed are covered.
  odd.exclude_credentials = {"abc"};
  struct Case {
    PlaygroundRegisterRequest request;
    const char* text;
  };
  const Case cases[] = {
      {blank, "ユーザー名を入力してください。"},
      {upper, "公開鍵アルゴリズムを 1 つ以上選択してください。"},
      {odd, "クレデンシャル ID の形式が正しくありません。"},
  };
  for (const auto& c : cases) {
    auto refused = run_register(c.request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.text);
  }
  PlaygroundAuthenticateRequest bad_allow;
  bad_allow.user_verification = "preferred";
  bad_allow.allow_credentials = {{"zz"}};
  auto refused = run_authenticate(bad_allow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "クレデンシャル ID の形式が正しくありません。");
  EXPECT_TRUE(key->command_log().empty());
}

TEST_F(Playground, VerificationChoiceOnKeysWithAndWithoutAPin) {
  auto key = plug("fido2");
  auto impossible = run_register(registration("frank", "required"));
  ASSERT_FALSE(impossible);
  EXPECT_EQ(impossible.error(),
            "UV_UNAVAILABLE: このキーには PIN も指紋も設定されていないため、本人確認を必須にできません。");
  bus_->unplug(key);

  key = plug("fido2-pin");
  // The default "preferred" is enough to demand a PIN once the key has one, although the same
  // choice passes on a key without.
  auto no_pin = run_register(registration("grace"));
  ASSERT_FALSE(no_pin);
  EXPECT_EQ(no_pin.error(), "PIN_REQUIRED: この操作にはPINの入力が必要です。");

  auto wrong = registration("grace");
  wrong.pin = "654321";
  auto refused = run_register(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "PIN_INVALID: PINが正しくありません。");
  // The wrong PIN costs one of eight retries, and the count of makeCredential stays zero because
  // the PIN exchange fails first. The correct PIN below brings the counter back to 8.
  EXPECT_EQ(key->pin_retries(), 7);
  EXPECT_EQ(key->count_commands(kCtapMakeCredential), 0u);

  auto with_pin = registration("grace", "required");
  with_pin.pin = std::string("  ") + kVirtualKeyPin + " ";  // the trimmed PIN is the one used
  auto registered = run_register(with_pin);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(registered->at("flags").at("userVerified"), true);
  EXPECT_EQ(registered->at("userVerificationSatisfied"), true);
  EXPECT_EQ(key->pin_retries(), 8);

  // Copies the request that just succeeded, PIN included, so the exclude list is the one
  // difference and must be the cause of the refusal.
  auto excluded = with_pin;
  excluded.exclude_credentials = {registered->at("credentialId").get<std::string>()};
  auto again = run_register(excluded);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "PLAYGROUND_EXCLUDED: このキーは同じユーザー名で既に登録されています。");
}

// Registers three passkeys, then signs in three ways with one request object that is changed step
// by step. The known credentials stay in it throughout, and signatureVerified has three values:
// true, false, and null for a signature that could not be checked.
TEST_F(Playground, SignInChecksEverySignatureAgainstTheRememberedKeys) {
  auto key = plug("fido2-pin");
  std::vector<Json> registered;
  for (const char* name : {"alice", "bob", "carol"}) {
    // Resident keys are required because the first sign-in sends no credential ids, so the key has
    // to find the credentials by itself.
    auto request = registration(name, "preferred", "required");
    request.pin = kVirtualKeyPin;
    // Compares text, not pointers. Mixing algorithms makes the sign-in check both an EdDSA and an
    // ES256 signature.
    request.algorithms = {name == std::string("bob") ? "eddsa" : "es256"};
    auto made = run_register(request);
    ASSERT_TRUE(made) << made.error();
    registered.push_back(*made);
  }

  PlaygroundAuthenticateRequest request;
  request.user_verification = "preferred";
  request.pin = kVirtualKeyPin;
  for (const auto& r : registered) request.known_credentials.push_back(known_from(r));
  // An id written in upper case still matches; a key of another algorithm cannot be checked.
  for (auto& c : request.known_credentials[0].credential_id) c = static_cast<char>(std::toupper(c));
  request.known_credentials[2].public_key_alg = -257;

  auto signed_in = run_authenticate(request);
  ASSERT_TRUE(signed_in) << signed_in.error();
  const Json& result = *signed_in;
  EXPECT_EQ(result.at("discoverable"), true);
  ASSERT_EQ(result.at("assertions").size(), 3u);
  std::vector<std::string> names;
  for (const auto& a : result.at("assertions")) names.push_back(a.at("userName"));
  // The key answers its newest credential first.
  EXPECT_EQ(names, (std::vector<std::string>{"carol", "bob", "alice"}));
  EXPECT_EQ(result.at("assertions")[2].at("signatureVerified"), true);   // alice, upper-case id
  EXPECT_EQ(result.at("assertions")[1].at("signatureVerified"), true);   // bob, EdDSA
  EXPECT_EQ(result.at("assertions")[0].at("signatureVerified"), nullptr);  // carol, alg -257
  for (const auto& a : result.at("assertions")) {
    EXPECT_EQ(a.at("rpIdHashMatches"), true);
    EXPECT_EQ(a.at("flags").at("userVerified"), true);
  }

  // Without verification the key names no one.
  request.pin.reset();
  // Both changes are needed: with "preferred" and no PIN, this key would call for the PIN instead
  // of signing.
  request.user_verification = "discouraged";
  auto anonymous = run_authenticate(request);
  ASSERT_TRUE(anonymous) << anonymous.error();
  // The name is present but empty, so readers of the reply need not handle a missing field.
  for (const auto& a : anonymous->at("assertions")) EXPECT_EQ(a.at("userName"), "");

  // A broken signature reads false, not unknown.
  key->break_next_assertion_signature();
  request.allow_credentials = {{registered[0].at("credentialId").get<std::string>()}};
  auto broken = run_authenticate(request);
  ASSERT_TRUE(broken) << broken.error();
  // One allowed id gives one assertion, so the broken signature is certain to be the one read. The
  // id sent is lower case while the remembered one is upper case; false instead of null shows that
  // they were still matched.
  ASSERT_EQ(broken->at("assertions").size(), 1u);
  EXPECT_EQ(broken->at("discoverable"), false);
  EXPECT_EQ(broken->at("assertions")[0].at("signatureVerified"), false);
}

TEST_F(Playground, NoPasskeyOnlyForADiscoverableSignIn) {
  auto key = plug("fido2");
  PlaygroundAuthenticateRequest request;
  request.user_verification = "preferred";
  auto discoverable = run_authenticate(request);
  ASSERT_FALSE(discoverable);
  EXPECT_EQ(discoverable.error(),
            "PLAYGROUND_NO_PASSKEY: このキーにはプレイグラウンドのパスキーが保存されていません。");

  // Well-formed hex, so it passes the format check and reaches the key, which holds no such
  // credential. The key's own status is then reported instead of the passkey message.
  request.allow_credentials = {{"0011223344"}};
  auto listed = run_authenticate(request);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().find("PLAYGROUND_NO_PASSKEY"), std::string::npos) << listed.error();
  EXPECT_NE(listed.error().find("CTAP2_ERR_NO_CREDENTIALS"), std::string::npos) << listed.error();
  // One getAssertion for each of the two sign-ins: both answers came from asking the key.
  EXPECT_EQ(key->count_commands(kCtapGetAssertion), 2u);
}

TEST_F(Playground, BasicAttestationWithACertificateChainVerifies) {
  auto key = plug("fido2-attested");
  // "direct" is needed to see the certificates; with "none" the reply has a certificate count of 0
  // and a null subject.
  auto registered = run_register(registration("heidi", "preferred", "discouraged", "direct"));
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(registered->at("attestationType"), "basic");
  EXPECT_EQ(registered->at("attestationCertCount"), 2);
  EXPECT_EQ(registered->at("attestationVerified"), true);
  const std::string subject = registered->at("attestationSubject");
  // Searches for each part separately, so the test does not depend on the order in which the
  // subject's fields are printed.
  EXPECT_NE(subject.find("CN=Corvyn Virtual Key Attestation"), std::string::npos) << subject;
  EXPECT_NE(subject.find("OU=Authenticator Attestation"), std::string::npos) << subject;
  EXPECT_EQ(registered->at("publicKeyPem").get<std::string>().rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
}

}  // namespace
}  // namespace qxv_fido_core
