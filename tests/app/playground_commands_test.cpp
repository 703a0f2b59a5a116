// The playground's commands through the dispatcher on a software key: the records as the page receives them
// (members in order, nulls written), the verdict as a plain boolean, and no event on the way.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "test_hid_bus.h"
#include "transport/statics.h"

namespace app_test {
namespace {

// Returns the names in the order the object holds them. Comparing the whole list therefore catches
// a member that is missing, added, renamed or moved.
std::vector<std::string> members(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

using PlaygroundCommandsTest = KeyCommandTest;

// The steps build on each other: the credential made by the registration is the one the sign-in
// asks for, on the same plugged key.
TEST_F(PlaygroundCommandsTest, RegistrationAndSignInRepliesCarryEveryMemberInOrder) {
  bus_->plug("fido2");
  auto verdict = call("playground_pin_requirement",
                      {{"request", {{"operation", "register"}, {"userVerification", "preferred"}, {"residentKey", "required"}}}});
  ASSERT_TRUE(verdict.resolved) << verdict.value.dump();
  // Compared as a Json value, so null, 0 or an object around the verdict would fail.
  EXPECT_EQ(verdict.value, Json(false));

  auto registered = call("playground_register", {{"request",
                                                  {{"userName", "alice"},
                                                   {"userVerification", "preferred"},
                                                   {"residentKey", "discouraged"},
                                                   {"attestation", "none"},
                                                   {"algorithms", {"es256"}}}}});
  ASSERT_TRUE(registered.resolved) << registered.value.dump();
  // This has to come before any indexing of the reply, because operator[] on a non-const Json adds
  // a missing member as null.
  EXPECT_EQ(members(registered.value),
            (std::vector<std::string>{"rpId", "credentialId", "userId", "userName", "residentKey", "userVerification",
                                      "residentKeyRequirement", "attestation", "userVerificationSatisfied",
                                      "publicKeyAlg", "publicKeyType", "publicKey", "publicKeyPem", "aaguid", "fmt",
                                      "attestationType", "attestationAlg", "attestationVerified", "attestationSubject",
                                      "attestationCertCount", "flags", "signCount", "rpIdHash", "authData", "challenge",
                                      "extensions", "elapsedMs"}));
  // With attestation "none" there is nothing to verify, and the member is written as null instead
  // of being left out. The list above is what proves that it was in the reply.
  EXPECT_TRUE(registered.value["attestationVerified"].is_null());
  EXPECT_TRUE(registered.value["attestationSubject"].is_null());
  EXPECT_EQ(members(registered.value["flags"]),
            (std::vector<std::string>{"userPresent", "userVerified", "attestedCredentialData", "extensionData"}));

  // The public key from the registration goes back in with the sign-in request. The check of
  // signatureVerified below rests on it.
  const Json known = {{"credentialId", registered.value["credentialId"]},
                      {"publicKey", registered.value["publicKey"]},
                      {"publicKeyAlg", registered.value["publicKeyAlg"]}};
  // The nested braces of allowCredentials make a list with one object, and that object has the
  // single member credentialId.
  auto signed_in = call("playground_authenticate",
                        {{"request",
                          {{"allowCredentials", {{{"credentialId", registered.value["credentialId"]}}}},
                           {"knownCredentials", {known}},
                           {"userVerification", "preferred"}}}});
  ASSERT_TRUE(signed_in.resolved) << signed_in.value.dump();
  EXPECT_EQ(members(signed_in.value),
            (std::vector<std::string>{"rpId", "challenge", "discoverable", "userVerification", "assertions", "elapsedMs"}));
  // Asserted before element 0 is read below.
  ASSERT_EQ(signed_in.value["assertions"].size(), 1u);
  EXPECT_EQ(members(signed_in.value["assertions"][0]),
            (std::vector<std::string>{"credentialId", "userId", "userName", "userDisplayName",
                                      "userVerificationSatisfied", "flags", "signCount", "signature",
                                      "signatureVerified", "rpIdHashMatches", "authData", "extensions"}));
  EXPECT_EQ(signed_in.value["assertions"][0]["signatureVerified"], true);
  // Stands at the end so that it covers all three commands.
  EXPECT_TRUE(shell_->emitted().empty());
}

// Three refusals from different depths: an argument that is missing, a value that is present but
// not acceptable, and a key that has nothing to offer.
TEST_F(PlaygroundCommandsTest, ArgumentsAndCoreRefusalsComeBackAsTexts) {
  bus_->plug("fido2");
  // Other members are missing as well, yet the text has to name userName.
  auto missing = call("playground_register", {{"request", {{"userVerification", "preferred"}}}});
  ASSERT_FALSE(missing.resolved);
  EXPECT_NE(missing.error().find("userName"), std::string::npos) << missing.error();

  // The request is complete, so it gets through argument parsing. The name of two blanks is
  // refused afterwards, with a text meant for the user.
  auto blank = call("playground_register", {{"request",
                                             {{"userName", "  "},
                                              {"userVerification", "preferred"},
                                              {"residentKey", "discouraged"},
                                              {"attestation", "none"},
                                              {"algorithms", {"es256"}}}}});
  EXPECT_EQ(blank.error(), "ユーザー名を入力してください。");

  // Both registrations above were refused, so the freshly plugged key holds no passkey. This text
  // begins with a code, unlike the one for the blank name.
  auto none = call("playground_authenticate",
                   {{"request", {{"allowCredentials", Json::array()}, {"knownCredentials", Json::array()}, {"userVerification", "preferred"}}}});
  EXPECT_EQ(none.error(), "PLAYGROUND_NO_PASSKEY: このキーにはプレイグラウンドのパスキーが保存されていません。");
}

}  // namespace
}  // namespace app_test
