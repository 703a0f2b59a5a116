// The playground's reading and checking of registrations and assertions, over the W3C WebAuthn test vectors:
// authenticator data, attestation statements of several formats, credential keys and their signatures.
#include <gtest/gtest.h>

#include <fstream>

#include "corvyn/hex.h"
#include "corvyn/json.h"
#include "model/authenticator_data.h"
#include "model/public_key.h"
#include "model/signature_verifier.h"
#include "operations/make_credential.h"
#include "operations/playground.h"
#include "transport/cbor_item.h"

namespace qxv_fido_core::fido {
namespace {

// The file is parsed once, on the first call, and kept in a function-local static. The references
// handed out here and by vector_named point into it, so they stay valid for the whole run and must
// not be taken from a temporary instead.
const corvyn::Json& vectors() {
  static const corvyn::Json all = [] {
    std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/webauthn/webauthn-l3-test-vectors.json");
    return corvyn::Json::parse(in);
  }();
  return all.at("vectors");
}

// An id that is not in the file throws with its name, so a mistyped case fails loudly instead of
// being checked against nothing.
const corvyn::Json& vector_named(std::string_view id) {
  for (const auto& v : vectors()) {
    if (v.at("id") == id) return v;
  }
  throw std::runtime_error("no vector " + std::string(id));
}

Bytes hex(const corvyn::Json& value) { return corvyn::hex_decode(value.get<std::string>()).value(); }

// The three members of a WebAuthn attestation object (text keys, unlike the CTAP reply).
struct AttestationObject {
  std::string fmt;
  Bytes auth_data;
  Bytes att_stmt;
};

// Members are taken in whatever order the map has them; an unknown key is skipped and a missing
// one leaves its field empty. Everything is copied out, because the decoded tree is released when
// this function returns.
AttestationObject read_attestation_object(const Bytes& encoded) {
  auto item = cbor_decode(encoded).value();
  AttestationObject object;
  for (std::size_t i = 0; i < cbor_map_size(item.get()); ++i) {
    const cbor_pair& pair = cbor_map_handle(item.get())[i];
    // CBOR strings carry no terminating zero, so the length has to go with the pointer.
    const std::string key(reinterpret_cast<const char*>(cbor_string_handle(pair.key)), cbor_string_length(pair.key));
    if (key == "fmt") {
      object.fmt.assign(reinterpret_cast<const char*>(cbor_string_handle(pair.value)), cbor_string_length(pair.value));
    } else if (key == "authData") {
      const auto bytes = cbor_bytes_of(pair.value);
      object.auth_data.assign(bytes.begin(), bytes.end());
    } else if (key == "attStmt") {
      // The statement is encoded again into bytes of its own, the form parse_attestation_statement
      // takes.
      object.att_stmt = cbor_encode(pair.value).value();
    }
  }
  return object;
}

// An empty verified means the signature was not checked, which is a different outcome from false.
// An alg of 0 stands for a statement that names none.
struct Checked {
  std::string type;  // basic, self, none
  std::int64_t alg = 0;
  std::optional<bool> verified;
  std::optional<std::string> subject;
  std::size_t certificates = 0;
};

// What the playground reports for a registration, with the signed data as clientDataJSON gives it.
Checked check_registration(const corvyn::Json& registration, bool flip_auth_data_byte = false) {
  auto object = read_attestation_object(hex(registration.at("attestationObject")));
  // The change comes before the parse and before signed_data is built, so the signature is checked
  // over the altered bytes.
  if (flip_auth_data_byte) object.auth_data[5] ^= 0x01;  // a byte of the RP id hash: the data still parses
  auto auth_data = parse_authenticator_data(object.auth_data);
  EXPECT_TRUE(auth_data) << auth_data.error();
  auto statement = parse_attestation_statement(object.att_stmt);
  EXPECT_TRUE(statement) << statement.error();
  auto key = read_cose_public_key(auth_data->attested->public_key_cose);
  EXPECT_TRUE(key) << key.error();
  // What a WebAuthn signature covers: the authenticator data as sent, followed by the SHA-256 of
  // clientDataJSON.
  const Bytes signed_data = append_sha256(object.auth_data, hex(registration.at("clientDataJSON")));
  const auto summary =
      summarize_attestation(object.fmt, statement->alg, statement->sig, statement->x5c, *key, signed_data);
  Checked checked;
  // The order matters: a "none" statement has no certificates either, so the missing signature has
  // to be looked at before the missing x5c.
  checked.type = statement->sig.empty() ? "none" : statement->x5c.empty() ? "self" : "basic";
  checked.alg = statement->alg.value_or(0);
  checked.verified = summary.verified;
  checked.subject = summary.subject;
  checked.certificates = statement->x5c.size();
  return checked;
}

TEST(AttestationVectors, FormatsAreSummarisedAndCheckedWhereTheirSignatureCoversAuthDataAndClientData) {
  struct Case {
    const char* id;
    const char* type;
    std::int64_t alg;
    std::optional<bool> verified;
    std::size_t certificates;
  };
  // A true row has a signature over the authenticator data and the client data hash. The rows with
  // an empty verified sign something else or nothing at all, and reporting false for them would
  // call a genuine attestation bad.
  const Case cases[] = {
      {"packed-self-es256", "self", -7, true, 0},
      {"packed-es256", "basic", -7, true, 1},
      {"packed-eddsa", "basic", -7, true, 1},  // the statement is signed by the ES256 attestation key
      {"none-es256", "none", 0, std::nullopt, 0},
      {"fido-u2f-es256", "basic", 0, std::nullopt, 1},  // signs another layout, and names no alg
      {"tpm-es256", "basic", -7, std::nullopt, 1},      // signs certInfo, not authData || clientDataHash
      {"android-key-es256", "basic", -7, true, 1},
      {"packed-es384", "basic", -7, true, 1},  // an ES384 credential; the statement is ES256
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto checked = check_registration(vector_named(c.id).at("registration"));
    EXPECT_EQ(checked.type, c.type);
    EXPECT_EQ(checked.alg, c.alg);
    EXPECT_EQ(checked.verified, c.verified);
    EXPECT_EQ(checked.certificates, c.certificates);
  }
}

TEST(AttestationVectors, BasicAttestationNamesTheCertificateSubjectOnOneLine) {
  const auto checked = check_registration(vector_named("packed-es256").at("registration"));
  ASSERT_TRUE(checked.subject);
  // Only a part of the subject is matched, so other name parts may stand around it.
  EXPECT_NE(checked.subject->find("CN=WebAuthn test vectors"), std::string::npos) << *checked.subject;
  EXPECT_EQ(checked.subject->find('\n'), std::string::npos);
}

TEST(AttestationVectors, AChangedAuthenticatorDataByteFailsTheCheck) {
  // One vector is checked with the key of its certificate, the other with the credential's own
  // key, so both ways of checking must notice the change.
  for (const char* id : {"packed-es256", "packed-self-es256"}) {
    SCOPED_TRACE(id);
    // An empty optional does not equal false, so a check that was skipped would fail here too.
    EXPECT_EQ(check_registration(vector_named(id).at("registration"), true).verified, false);
  }
}

TEST(AttestationVectors, SelfAttestationUnderAnotherAlgorithmThanTheCredentialsIsFalse) {
  const auto object = read_attestation_object(hex(vector_named("packed-self-es256").at("registration").at("attestationObject")));
  auto auth_data = parse_authenticator_data(object.auth_data);
  auto statement = parse_attestation_statement(object.att_stmt);
  auto key = read_cose_public_key(auth_data->attested->public_key_cose);
  // The empty certificate list makes this self attestation, where the statement must use the
  // credential's own algorithm. The key is ES256 and the statement is said to be EdDSA, so the
  // answer is false and not unknown.
  const auto summary = summarize_attestation("packed", kCoseAlgEdDsa, statement->sig, {}, *key, Bytes{1, 2, 3});
  EXPECT_EQ(summary.verified, false);
}

TEST(AttestationVectors, CredentialKeysReadInTheirRawFormAndVerifyTheirAssertions) {
  // An alg of 0 marks a key type that is not read into a raw form; raw_size is then not looked at.
  struct Case {
    const char* id;
    std::int32_t alg;
    std::size_t raw_size;
    std::optional<bool> verified;
  };
  // 65 bytes are an uncompressed P-256 point: the byte 0x04, then 32 bytes each for x and y. An
  // Ed25519 key is its 32 bytes alone.
  const Case cases[] = {
      {"packed-es256", kCoseAlgEs256, 65, true},
      {"packed-eddsa", kCoseAlgEdDsa, 32, true},
      {"packed-es384", 0, 0, std::nullopt},  // another key type: unknown, not false
      {"packed-rs256", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& v = vector_named(c.id);
    const auto object = read_attestation_object(hex(v.at("registration").at("attestationObject")));
    auto auth_data = parse_authenticator_data(object.auth_data);
    ASSERT_TRUE(auth_data) << auth_data.error();
    EXPECT_EQ(corvyn::hex_encode(auth_data->attested->credential_id), v.at("registration").at("credential_id"));
    EXPECT_EQ(corvyn::hex_encode(auth_data->attested->aaguid), v.at("registration").at("aaguid"));
    auto key = read_cose_public_key(auth_data->attested->public_key_cose);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->alg, c.alg);
    if (c.alg == 0) {
      EXPECT_EQ(key->raw, auth_data->attested->public_key_cose);  // the COSE key as sent
      EXPECT_EQ(public_key_pem(key->alg, key->raw), "");
    } else {
      EXPECT_EQ(key->raw.size(), c.raw_size);
      // Searching backwards from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(public_key_pem(key->alg, key->raw).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    }
    const auto& auth = v.at("authentication");
    const Bytes assertion_data = hex(auth.at("authenticatorData"));
    // The key comes from the registration and the signature from the later assertion, so a match
    // shows that the raw form kept everything a verifier needs.
    const Bytes signed_data = append_sha256(assertion_data, hex(auth.at("clientDataJSON")));
    Bytes signature = hex(auth.at("signature"));
    EXPECT_EQ(verify_signature(key->alg, key->raw, signed_data, signature), c.verified);
    // This asks whether an outcome is expected at all, not whether it is true; the unsupported
    // keys have none to spoil.
    if (c.verified) {
      signature.back() ^= 0x01;
      EXPECT_EQ(verify_signature(key->alg, key->raw, signed_data, signature), false);
    }
  }
}

TEST(AuthenticatorData, MalformedDataIsAnErrorNeverAReadPastTheEnd) {
  const Bytes good = [] {
    const auto object = read_attestation_object(hex(vector_named("packed-es256").at("registration").at("attestationObject")));
    return object.auth_data;
  }();
  // The unchanged data must parse first, or the refusals below would prove nothing about the
  // changes.
  ASSERT_TRUE(parse_authenticator_data(good));
  // Every shorter prefix fails cleanly.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(parse_authenticator_data(std::span(good).first(size))) << size;
  }
  // A credential id length larger than the data.
  Bytes long_id = good;
  // The hash takes 32 bytes, the flags 1 and the counter 4, which makes 37; the AAGUID takes 16
  // more. Byte 53 is thus the high byte of the two-byte id length, and 0xFF there claims at least
  // 65280 bytes.
  long_id[37 + 16] = 0xFF;
  EXPECT_FALSE(parse_authenticator_data(long_id));
  // Trailing bytes.
  Bytes trailing = good;
  // The credential key is the last part here, so even one byte after it has to be refused.
  trailing.push_back(0);
  EXPECT_FALSE(parse_authenticator_data(trailing));
  // A COSE key that claims a huge map is refused before decoding.
  Bytes huge(good.begin(), good.begin() + 37 + 16 + 2 + 32);  // up to the end of the 32-byte credential id
  // 0xBA opens a map whose count fills the next four bytes, here 0x7FFFFFFF or 2147483647 pairs,
  // and none of them follow. Reserving room for that count first would ask for gigabytes.
  for (std::uint8_t b : {0xBA, 0x7F, 0xFF, 0xFF, 0xFF}) huge.push_back(b);
  EXPECT_FALSE(parse_authenticator_data(huge));
}

TEST(AuthenticatorData, ExtensionOutputsAreNamedInMapOrderAndOnlyKnownNamesListed) {
  Bytes data(32, 0x11);
  // The flag for attested credential data is left out, so the extension map starts right after the
  // counter, at byte 37.
  data.push_back(kFlagUserPresent | kFlagExtensionData);
  // The counter is big-endian, so these bytes read as 7.
  for (std::uint8_t b : {0, 0, 0, 7}) data.push_back(b);
  // {"hmac-secret": true, "other": 1, "credProtect": 2}
  const Bytes extensions = corvyn::hex_decode("a36b686d61632d736563726574f5656f7468657201"
                                              "6b6372656450726f7465637402").value();
  data.insert(data.end(), extensions.begin(), extensions.end());
  auto parsed = parse_authenticator_data(data);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->sign_count, 7u);
  EXPECT_EQ(parsed->extension_names, (std::vector<std::string>{"hmac-secret", "other", "credProtect"}));
  // The unknown "other" is dropped and the remaining names keep their order.
  EXPECT_EQ(list_extension_outputs(parsed->extension_names), (std::vector<std::string>{"hmac-secret", "credProtect"}));
}

}  // namespace
}  // namespace qxv_fido_core::fido
