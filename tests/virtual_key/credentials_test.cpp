// makeCredential and getAssertion on the virtual key, driven by libfido2; attestations and assertion
// signatures checked with OpenSSL against the public key in the authenticator data.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auth_data_parser.h"
#include "fido_calls.h"
#include "fixture.h"
#include "pin_client.h"

namespace virtual_key::testing {
namespace {

// Adds nothing to VirtualBusTest. TEST_F takes the fixture's name as the suite name, so this class
// only gives the credential tests a suite of their own.
class CredentialsTest : public VirtualBusTest {};

// Checks a packed self attestation the way a relying party does and returns the credential key.
std::optional<KeyPair> verify_packed_self(const fido_cred_t* cred, int alg) {
  // The checks here are EXPECT_*, because ASSERT_* needs a function that returns void. A failed
  // check therefore does not stop the function, and whatever would break later lines has its own
  // early return of std::nullopt, which callers must test for.
  EXPECT_STREQ(fido_cred_fmt(cred), "packed");
  // The raw accessor gives the authenticator data without its CBOR byte-string wrapper. These are
  // the bytes the signature covers, so they are parsed here and reused below for the signed
  // message.
  Bytes data(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_ptr(cred) + fido_cred_authdata_raw_len(cred));
  auto parsed = parse_auth_data(data);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  if (!parsed || !parsed->credential_key) return std::nullopt;
  // The relying party is fixed, so this helper fits only credentials made for example.org.
  EXPECT_EQ(parsed->rp_id_hash, sha256(as_span("example.org")));
  EXPECT_EQ(parsed->credential_id, cred_id(cred));
  // Label 3 of a COSE key is its algorithm. It has to match both the algorithm asked for and the
  // "alg" of the attestation statement checked below.
  EXPECT_EQ(parsed->credential_key->find(3)->as_int(), alg);
  auto key = KeyPair::from_cose(*parsed->credential_key);
  EXPECT_TRUE(key.has_value());
  if (!key) return std::nullopt;
  auto att_stmt = decode_cbor(std::span(fido_cred_attstmt_ptr(cred), fido_cred_attstmt_len(cred)));
  EXPECT_TRUE(att_stmt.ok());
  EXPECT_EQ(att_stmt->find("alg")->as_int(), alg);
  EXPECT_EQ(att_stmt->find("x5c"), nullptr) << "self attestation carries no certificate";
  // A packed attestation signs the authenticator data followed by the client data hash, in that
  // order. In self attestation the signing key is the credential key itself, so the key just read
  // from the data must verify it.
  Bytes signed_data = concat({data, client_data_hash()});
  EXPECT_TRUE(key->verify(signed_data, att_stmt->find("sig")->as_bytes()));
  // The counter-check: one flipped bit in the first byte, which belongs to the relying party hash,
  // must make the same signature fail. Without it, a verify() that accepted everything would pass.
  Bytes tampered = signed_data;
  tampered[0] ^= 1;
  EXPECT_FALSE(key->verify(tampered, att_stmt->find("sig")->as_bytes()));
  EXPECT_EQ(fido_cred_verify_self(cred), FIDO_OK) << "libfido2 agrees";
  return key;
}

bool assertion_verifies(const fido_assert_t* a, size_t i, const KeyPair& key) {
  // The signature covers the bare authenticator data, so assert_authdata has to strip the CBOR
  // wrapper first. The hash is the same one get_assertion handed to libfido2.
  return key.verify(concat({assert_authdata(a, i), client_data_hash()}), assert_sig(a, i));
}

TEST_F(CredentialsTest, Es256AndEdDsaCredentialsAttestAndSignVerifiably) {
  auto key = plug("fido2");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  // The first value selects the key type in libfido2, the second is the COSE number expected back
  // in the key and in the statement: -7 for ES256, -8 for EdDSA.
  for (auto [type, alg] : {std::pair{COSE_ES256, -7}, std::pair{COSE_EDDSA, -8}}) {
    SCOPED_TRACE(alg);
    auto [cred, r] = make_credential(dev, {.type = type});
    ASSERT_EQ(r, FIDO_OK) << fido_strerr(r);
    auto public_key = verify_packed_self(cred.get(), alg);
    ASSERT_TRUE(public_key.has_value());
    // The credential is not resident, as the count of 0 at the end confirms, so the key can find
    // it only through the allow list.
    auto [assertion, ar] = get_assertion(dev, {.allow = {cred_id(cred.get())}});
    ASSERT_EQ(ar, FIDO_OK) << fido_strerr(ar);
    ASSERT_EQ(fido_assert_count(assertion.get()), 1u);
    EXPECT_TRUE(assertion_verifies(assertion.get(), 0, *public_key));
    auto parsed = parse_auth_data(assert_authdata(assertion.get(), 0));
    ASSERT_TRUE(parsed.ok());
    // Bit 0x01 is user presence and 0x04 user verification. The mask 0x05 keeps just these two, so
    // flags with both set would give 0x05 and fail here.
    EXPECT_EQ(parsed->flags & 0x05, 0x01) << "user present, not verified";
    // The counter must have grown strictly between making the credential and using it; an equal
    // value fails too.
    EXPECT_GT(parsed->sign_count, fido_cred_sigcount(cred.get()));
  }
  EXPECT_EQ(key->resident_credential_count(), 0u);
}

TEST_F(CredentialsTest, NoneAttestationCarriesAnEmptyStatement) {
  // Works on a copy of the named profile, so that one field can differ from the stock key.
  Profile profile = *profile_by_name("fido2");
  profile.attestation = AttestationFormat::None;
  auto key = plug(profile);
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  auto [cred, r] = make_credential(dev, {});
  ASSERT_EQ(r, FIDO_OK);
  EXPECT_STREQ(fido_cred_fmt(cred.get()), "none");
  EXPECT_EQ(fido_cred_sig_len(cred.get()), 0u);
}

TEST_F(CredentialsTest, ResidentHmacSecretCredentialGivesOneSecretWithPinAndAnotherWithout) {
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  // The attempt without a PIN must also leave nothing behind: the resident count checked after the
  // next call is 1, not 2.
  auto [refused, rr] = make_credential(dev, {.rk = true, .hmac_secret = true});
  EXPECT_EQ(rr, FIDO_ERR_PIN_REQUIRED) << "a resident credential on a PIN-protected key needs the PIN";
  auto [cred, r] = make_credential(dev, {.rk = true, .hmac_secret = true, .pin = kVirtualKeyPin});
  ASSERT_EQ(r, FIDO_OK) << fido_strerr(r);
  EXPECT_EQ(fido_cred_flags(cred.get()) & 0x05, 0x05) << "UP and UV";
  EXPECT_EQ(key->resident_credential_count(), 1u);
  Bytes data(fido_cred_authdata_raw_ptr(cred.get()),
             fido_cred_authdata_raw_ptr(cred.get()) + fido_cred_authdata_raw_len(cred.get()));
  auto parsed = parse_auth_data(data);
  ASSERT_TRUE(parsed.ok() && parsed->extensions.has_value());
  // At creation the hmac-secret extension answers only with true. The secrets themselves come with
  // the assertions below.
  EXPECT_TRUE(parsed->extensions->find("hmac-secret")->as_bool());
  auto public_key = verify_packed_self(cred.get(), -7);
  ASSERT_TRUE(public_key.has_value());

  const Bytes salt(32, 0x5A);
  // No allow list here: the key has to discover the resident credential from the relying party
  // alone. The assertion without a PIN further down names the credential by its id instead.
  auto [with_pin, r1] = get_assertion(dev, {.pin = kVirtualKeyPin, .hmac_salt = salt});
  ASSERT_EQ(r1, FIDO_OK) << fido_strerr(r1);
  auto [without_pin, r2] = get_assertion(dev, {.allow = {cred_id(cred.get())}, .hmac_salt = salt});
  ASSERT_EQ(r2, FIDO_OK) << fido_strerr(r2);
  auto [again, r3] = get_assertion(dev, {.pin = kVirtualKeyPin, .hmac_salt = salt});
  ASSERT_EQ(r3, FIDO_OK);
  auto [other_salt, r4] = get_assertion(dev, {.pin = kVirtualKeyPin, .hmac_salt = Bytes(32, 0x11)});
  ASSERT_EQ(r4, FIDO_OK);

  // One 32-byte salt yields one 32-byte secret. The four assertions vary one thing at a time: the
  // same salt and PIN repeat the secret, while dropping the PIN or changing the salt must change
  // it.
  const Bytes secret_uv = assert_hmac_secret(with_pin.get(), 0);
  const Bytes secret_no_uv = assert_hmac_secret(without_pin.get(), 0);
  EXPECT_EQ(secret_uv.size(), 32u);
  EXPECT_EQ(secret_no_uv.size(), 32u);
  EXPECT_NE(secret_uv, secret_no_uv) << "CredRandomWithUV and CredRandomWithoutUV differ";
  EXPECT_EQ(assert_hmac_secret(again.get(), 0), secret_uv) << "the same salt gives the same secret";
  EXPECT_NE(assert_hmac_secret(other_salt.get(), 0), secret_uv);
  // Ties each secret to its verification state: bit 0x04 is set for the assertion with the PIN and
  // clear for the one without.
  EXPECT_EQ(fido_assert_flags(with_pin.get(), 0) & 0x04, 0x04);
  EXPECT_EQ(fido_assert_flags(without_pin.get(), 0) & 0x04, 0x00);
  for (auto* a : {with_pin.get(), without_pin.get()}) EXPECT_TRUE(assertion_verifies(a, 0, *public_key));
  // A discoverable assertion with user verification names the user.
  EXPECT_EQ(Bytes(fido_assert_user_id_ptr(with_pin.get(), 0),
                  fido_assert_user_id_ptr(with_pin.get(), 0) + fido_assert_user_id_len(with_pin.get(), 0)),
            (Bytes{1, 2, 3, 4}));
  EXPECT_STREQ(fido_assert_user_name(with_pin.get(), 0), "alice");
}

TEST_F(CredentialsTest, SeveralResidentCredentialsComeNewestFirstThroughGetNextAssertion) {
  auto key = plug("fido2");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  // The user id is the single byte i, which lets the order of the assertions be read back from the
  // first id byte below.
  for (std::uint8_t i = 1; i <= 3; ++i) {
    auto [cred, r] = make_credential(dev, {.user_name = "user" + std::to_string(i), .user_id = Bytes{i}, .rk = true});
    ASSERT_EQ(r, FIDO_OK);
  }
  // The same user again replaces the first credential.
  ASSERT_EQ(make_credential(dev, {.user_id = Bytes{1}, .rk = true}).second, FIDO_OK);
  EXPECT_EQ(key->resident_credential_count(), 3u);
  // A credential for a second relying party. It must not show up in the assertions that follow,
  // which still count 3.
  ASSERT_EQ(make_credential(dev, {.rp_id = "other.example", .rk = true}).second, FIDO_OK);

  auto [a, r] = get_assertion(dev, {});
  ASSERT_EQ(r, FIDO_OK) << fido_strerr(r);
  ASSERT_EQ(fido_assert_count(a.get()), 3u);
  std::vector<std::uint8_t> users;
  for (size_t i = 0; i < 3; ++i) users.push_back(fido_assert_user_id_ptr(a.get(), i)[0]);
  // Users were created as 1, 2, 3, and then 1 again. The replacement counts as the newest, so
  // newest first reads 1, 3, 2.
  EXPECT_EQ(users, (std::vector<std::uint8_t>{1, 3, 2}));
  // Command 0x08 is authenticatorGetNextAssertion. The first of the three assertions comes with
  // authenticatorGetAssertion itself, which leaves two to fetch.
  EXPECT_EQ(key->count_commands(0x08), 2u);
  EXPECT_EQ(get_assertion(dev, {.rp_id = "nobody.example"}).second, FIDO_ERR_NO_CREDENTIALS);
}

TEST_F(CredentialsTest, ExcludeListUserPresenceAndRefusals) {
  auto key = plug("fido2");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  auto [cred, r] = make_credential(dev, {});
  ASSERT_EQ(r, FIDO_OK);
  // The matching id stands second, behind one the key does not know, so the key may not stop at
  // the first entry.
  EXPECT_EQ(make_credential(dev, {.exclude = {Bytes(16, 9), cred_id(cred.get())}}).second,
            FIDO_ERR_CREDENTIAL_EXCLUDED);
  EXPECT_EQ(make_credential(dev, {.rp_id = "other.example", .exclude = {cred_id(cred.get())}}).second, FIDO_OK)
      << "a credential of another relying party excludes nothing";

  auto [silent, sr] = get_assertion(dev, {.allow = {cred_id(cred.get())}, .up = false});
  ASSERT_EQ(sr, FIDO_OK);
  EXPECT_EQ(fido_assert_flags(silent.get(), 0) & 0x01, 0) << "no touch, no UP flag";

  // A queued script governs the next request for a touch, so each one is queued right before the
  // call it is meant for.
  key->queue_user(UserScript::deny());
  EXPECT_EQ(make_credential(dev, {}).second, FIDO_ERR_OPERATION_DENIED);
  key->queue_user(UserScript::touch_after(2));
  EXPECT_EQ(get_assertion(dev, {.allow = {cred_id(cred.get())}}).second, FIDO_OK);
  // An id the key never issued is reported as no credentials, even though the key does hold one
  // for this relying party.
  EXPECT_EQ(get_assertion(dev, {.allow = {Bytes(64, 1)}}).second, FIDO_ERR_NO_CREDENTIALS);
  EXPECT_EQ(get_assertion(dev, {.pin = "1234"}).second, FIDO_ERR_PIN_NOT_SET);
}

TEST_F(CredentialsTest, ListsLongerThanTheAnnouncedCountAreRefusedWhole) {
  auto key = plug("fido2");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  auto [cred, r] = make_credential(dev, {});
  ASSERT_EQ(r, FIDO_OK);
  // Seven unknown ids with the real one last, so a match proves that the eighth entry is read. The
  // second list puts one more unknown id in front, which moves the real one to ninth place.
  std::vector<Bytes> eight(7, Bytes(16, 9));
  eight.push_back(cred_id(cred.get()));
  std::vector<Bytes> nine = eight;
  nine.insert(nine.begin(), Bytes(16, 8));
  // The lists above are built around this limit of 8. If the profile's value changes, their
  // lengths must change with it.
  EXPECT_EQ(key->profile().max_credential_count_in_list, 8u);
  EXPECT_EQ(get_assertion(dev, {.allow = eight, .up = false}).second, FIDO_OK);
  // The error tells a refusal apart from other handling: reading just the first eight entries
  // would give FIDO_ERR_NO_CREDENTIALS, and reading all nine would give FIDO_OK.
  EXPECT_EQ(get_assertion(dev, {.allow = nine, .up = false}).second, FIDO_ERR_LIMIT_EXCEEDED);
  EXPECT_EQ(make_credential(dev, {.exclude = eight}).second, FIDO_ERR_CREDENTIAL_EXCLUDED);
  // Here a list cut to eight entries would let the credential be made a second time, since the one
  // to be excluded is in ninth place.
  EXPECT_EQ(make_credential(dev, {.exclude = nine}).second, FIDO_ERR_LIMIT_EXCEEDED);
}

TEST_F(CredentialsTest, CredProtectHidesCredentialsFromAssertionsWithoutVerification) {
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  auto [with_id, r2] = make_credential(dev, {.rp_id = "two.example", .rk = true, .pin = kVirtualKeyPin,
                                             .cred_protect = FIDO_CRED_PROT_UV_OPTIONAL_WITH_ID});
  ASSERT_EQ(r2, FIDO_OK) << fido_strerr(r2);
  EXPECT_EQ(fido_cred_prot(with_id.get()), FIDO_CRED_PROT_UV_OPTIONAL_WITH_ID);
  auto [required, r3] = make_credential(dev, {.rp_id = "three.example", .rk = true, .pin = kVirtualKeyPin,
                                              .cred_protect = FIDO_CRED_PROT_UV_REQUIRED});
  ASSERT_EQ(r3, FIDO_OK) << fido_strerr(r3);

  // Four cases without a PIN or with one. The WITH_ID level is hidden from discovery but found by
  // its id, the REQUIRED level is hidden even when its id is given, and both are discoverable once
  // the PIN verifies the user.
  EXPECT_EQ(get_assertion(dev, {.rp_id = "two.example"}).second, FIDO_ERR_NO_CREDENTIALS) << "not discoverable";
  EXPECT_EQ(get_assertion(dev, {.rp_id = "two.example", .allow = {cred_id(with_id.get())}}).second, FIDO_OK);
  EXPECT_EQ(get_assertion(dev, {.rp_id = "three.example", .allow = {cred_id(required.get())}}).second,
            FIDO_ERR_NO_CREDENTIALS);
  for (const char* rp : {"two.example", "three.example"})
    EXPECT_EQ(get_assertion(dev, {.rp_id = rp, .pin = kVirtualKeyPin}).second, FIDO_OK) << rp;
}

TEST_F(CredentialsTest, LibFido2SeesAKeyPulledOutWhileItWaitsForATouchAsAFailure) {
  auto key = plug("fido2");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  // With a user who never acts, the command cannot finish by a touch and the unplug is what ends
  // it.
  key->set_user(UserScript::never());
  // The key goes after three keep-alives. These are sent about 100 ms apart, so the failure should
  // come well within the 3 seconds allowed below.
  key->inject(Fault::unplug_during_command(3));
  const auto start = std::chrono::steady_clock::now();
  const int r = make_credential(dev, {}).second;
  EXPECT_NE(r, FIDO_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "no wait for the time-out";
  EXPECT_FALSE(key->plugged());
  // The key logs a command when its handling ends, which can be just after libfido2 has seen the key go.
  const auto logged_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (key->count_commands(0x01) == 0 && std::chrono::steady_clock::now() < logged_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(key->count_commands(0x01), 1u);
}

TEST_F(CredentialsTest, TokensFromEitherProtocolAuthoriseOnlyTheirRelyingPartyAndPermission) {
  auto key = plug("fido2-pin");
  // The raw client sends CTAP requests as built here, including ones with mismatched tokens or
  // missing fields.
  auto raw = client(key);
  const Bytes cdh = client_data_hash();
  // Builds authenticatorMakeCredential by hand. The authentication value in field 8 covers only
  // the client data hash, not the relying party in field 2. The key can therefore tie a request to
  // a relying party only through what it remembers about the token.
  auto request = [&](const std::string& rp, const Bytes& token, int protocol) {
    Bytes auth = PinProtocol::of(protocol).authenticate(token, cdh);
    return raw->ctap(0x01, Cbor::map({{1, cdh},
                                      {2, Cbor::map({{"id", rp}})},
                                      {3, Cbor::map({{"id", Bytes{7}}, {"name", "bob"}})},
                                      {4, Cbor::array({Cbor::map({{"alg", -7}, {"type", "public-key"}})})},
                                      {7, Cbor::map({{"rk", true}})},
                                      {8, auth},
                                      {9, protocol}}));
  };
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    // This token carries the make-credential permission and is bound to example.org.
    auto [status, token] = token_with_pin(*raw, protocol, kVirtualKeyPin, kPermMakeCredential, "example.org");
    ASSERT_EQ(status, 0);
    auto made = request("example.org", token, protocol);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->status, 0);
    // The authentication value is correct here, so the refusal comes from the token's binding and
    // not from the MAC check.
    EXPECT_EQ(request("evil.example", token, protocol)->status, kCtapUnauthorizedPermission);
    // One changed byte makes a different MAC key, so this fails at the authentication check, with
    // another status than the permission cases.
    Bytes wrong = token;
    wrong[0] ^= 0xFF;
    EXPECT_EQ(request("example.org", wrong, protocol)->status, kCtapPinAuthInvalid);
    // A token that is valid but issued for credential management only. The right relying party
    // does not make up for the missing permission.
    auto [cm_status, cm_token] = token_with_pin(*raw, protocol, kVirtualKeyPin, kPermCredentialManagement);
    ASSERT_EQ(cm_status, 0);
    EXPECT_EQ(request("example.org", cm_token, protocol)->status, kCtapUnauthorizedPermission);
  }
  // The zero-length probe: a touch, then "PIN invalid" on a key with a PIN.
  auto probe = raw->ctap(0x01, Cbor::map({{1, cdh}, {2, Cbor::map({{"id", "x"}})}, {3, Cbor::map({{"id", Bytes{1}}})},
                                          {4, Cbor::array()}, {8, Bytes{}}, {9, 1}}));
  // The algorithm list in the probe is empty, yet the answer is about the PIN: the zero-length
  // field 8 is dealt with before the list matters.
  EXPECT_EQ(probe->status, kCtapPinInvalid);
  // The rk option belongs to making credentials; in authenticatorGetAssertion it is refused.
  EXPECT_EQ(raw->ctap(0x02, Cbor::map({{1, "example.org"}, {2, cdh}, {5, Cbor::map({{"rk", true}})}}))->status,
            kCtapUnsupportedOption);
  // -257 is RS256, offered as the only choice, so the key has nothing it could fall back on.
  EXPECT_EQ(raw->ctap(0x01, Cbor::map({{1, cdh}, {2, Cbor::map({{"id", "x"}})}, {3, Cbor::map({{"id", Bytes{1}}})},
                                       {4, Cbor::array({Cbor::map({{"alg", -257}, {"type", "public-key"}})})}}))
                ->status,
            kCtapUnsupportedAlgorithm);
  // Only the client data hash is present; relying party, user and algorithms are missing.
  EXPECT_EQ(raw->ctap(0x01, Cbor::map({{1, cdh}}))->status, kCtapMissingParameter);
  // authenticatorGetNextAssertion needs a successful authenticatorGetAssertion before it, and the
  // only one sent on this key was refused above.
  EXPECT_EQ(raw->ctap(0x08)->status, kCtapNotAllowed);
}

}  // namespace
}  // namespace virtual_key::testing
