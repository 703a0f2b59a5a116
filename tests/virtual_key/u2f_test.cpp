// U2F on the virtual key: libfido2's U2F fallback on the u2f profile, and the APDU-level behaviour the core's
// own U2F messages rely on (check-only, enforce, don't-enforce, "conditions not satisfied" until touched).
#include <gtest/gtest.h>

#include "auth_data_parser.h"
#include "fido_calls.h"
#include "fixture.h"

namespace virtual_key::testing {
namespace {

class U2fTest : public VirtualBusTest {};

// A reply split into its data and the status word that ends it. sw stays 0 if the exchange failed
// or the reply was shorter than two bytes.
struct Response {
  Bytes data;
  std::uint16_t sw = 0;
};

// Sends one APDU as a CTAPHID message with CLA and P2 set to 0, then cuts the status word off the
// reply: a payload ending in 69 85 gives sw 0x6985. The short form has a single length byte, so
// data above 255 bytes needs extended.
Response apdu(CtaphidTestClient& raw, std::uint8_t ins, std::uint8_t p1, const Bytes& data, bool extended = false) {
  Bytes message{0x00, ins, p1, 0x00};
  if (extended) {
    // An extended length is a zero byte and then two bytes, high byte first: 64 bytes of data give
    // 00 00 40. The two zero bytes after the data ask for a reply of up to the maximum length.
    message.insert(message.end(), {0x00, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())});
    message.insert(message.end(), data.begin(), data.end());
    message.insert(message.end(), {0x00, 0x00});
  } else if (!data.empty()) {
    message.push_back(static_cast<std::uint8_t>(data.size()));
    message.insert(message.end(), data.begin(), data.end());
  }
  auto reply = raw.transact(ctaphid::kMsg, message);
  EXPECT_TRUE(reply.ok());
  if (!reply || reply->payload.size() < 2) return {};
  Response r;
  r.data.assign(reply->payload.begin(), reply->payload.end() - 2);
  r.sw = static_cast<std::uint16_t>((reply->payload[reply->payload.size() - 2] << 8) | reply->payload.back());
  return r;
}

const Bytes kChallenge(32, 0xC1);
// This is the hash of a URL, while the libfido2 test below uses the hash of the bare
// "example.org", so handles from one do not fit the other.
const Bytes kApplication = sha256(as_span("https://example.org"));

// The handle's length goes into one byte, which limits it to 255 bytes. A 64-byte handle makes 32
// + 32 + 1 + 64 = 129 bytes, which still fits a short APDU.
Bytes auth_request(const Bytes& handle, const Bytes& app = kApplication) {
  return concat({kChallenge, app, Bytes{static_cast<std::uint8_t>(handle.size())}, handle});
}

TEST_F(U2fTest, LibFido2RegistersAndAuthenticatesThroughItsU2fFallback) {
  auto key = plug("u2f");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  ASSERT_FALSE(fido_dev_is_fido2(dev));
  auto [cred, r] = make_credential(dev, {});
  ASSERT_EQ(r, FIDO_OK) << fido_strerr(r);
  EXPECT_STREQ(fido_cred_fmt(cred.get()), "fido-u2f");
  EXPECT_EQ(fido_cred_verify(cred.get()), FIDO_OK) << "libfido2 checks the attestation with its certificate";
  // The same check with OpenSSL: the register signature over 00 | app | challenge | handle | public key.
  Bytes handle = cred_id(cred.get());
  // libfido2 returns only X and Y, but the U2F signature covers the full 65-byte point, so the
  // 0x04 prefix is put back.
  Bytes pub = concat({Bytes{0x04}, std::span(fido_cred_pubkey_ptr(cred.get()), fido_cred_pubkey_len(cred.get()))});
  Bytes signed_data = concat({Bytes{0x00}, sha256(as_span("example.org")), client_data_hash(), handle, pub});
  EXPECT_TRUE(verify_with_certificate(std::span(fido_cred_x5c_ptr(cred.get()), fido_cred_x5c_len(cred.get())),
                                      signed_data, std::span(fido_cred_sig_ptr(cred.get()), fido_cred_sig_len(cred.get()))));

  // The invented handle comes first, so libfido2 has to rule it out before it gets to the real
  // one.
  auto [assertion, ar] = get_assertion(dev, {.allow = {Bytes(64, 7), handle}});
  ASSERT_EQ(ar, FIDO_OK) << fido_strerr(ar);
  auto public_key = KeyPair::p256_public(std::span(pub).subspan(1, 32), std::span(pub).subspan(33, 32));
  ASSERT_TRUE(public_key.has_value());
  // With U2F the authenticator data is the application hash, the flags and the counter, 32 + 1 + 4
  // = 37 bytes, and the client data hash serves as the challenge. Joined, they are exactly the
  // message the key signed.
  EXPECT_TRUE(public_key->verify(concat({assert_authdata(assertion.get(), 0), client_data_hash()}),
                                 assert_sig(assertion.get(), 0)));
  EXPECT_EQ(fido_assert_flags(assertion.get(), 0) & 0x01, 0x01);

  // libfido2 probed the unknown handle with a check-only AUTHENTICATE before signing with the known one.
  std::vector<std::pair<int, int>> seen;
  // Collects INS and P1 of the U2F messages in the order they were sent; -1 marks an entry without
  // a P1. The last pair must be the signing request, 0x02 with P1 0x03.
  for (const auto& c : key->command_log())
    if (c.transport == ctaphid::kMsg) seen.emplace_back(c.command, c.sub_command.value_or(-1));
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair{0x02, 0x07}), seen.end());
  EXPECT_EQ(seen.back(), (std::pair{0x02, 0x03}));
  EXPECT_EQ(key->count_commands(0x04), 0u) << "no CTAP2 command reached a U2F-only key";
}

TEST_F(U2fTest, AuthenticateModesAndPresence) {
  auto key = plug("u2f");
  auto raw = client(key);
  EXPECT_EQ(apdu(*raw, 0x03, 0, {}).data, (Bytes{'U', '2', 'F', '_', 'V', '2'}));

  // Two requests are refused with 0x6985 before the touch counts, so the third one registers. That
  // one uses the extended form, which covers both encodings.
  key->set_user(UserScript::touch_after(2));
  const Bytes register_data = concat({kChallenge, kApplication});
  EXPECT_EQ(apdu(*raw, 0x01, 0x03, register_data).sw, 0x6985);
  EXPECT_EQ(apdu(*raw, 0x01, 0x03, register_data).sw, 0x6985);
  Response registered = apdu(*raw, 0x01, 0x03, register_data, /*extended=*/true);
  ASSERT_EQ(registered.sw, 0x9000);
  ASSERT_EQ(registered.data[0], 0x05);
  // The reply holds 0x05, the 65-byte public key, a length byte and then the handle. With a
  // 64-byte handle, byte 66 is 0x40 and the handle occupies bytes 67 to 130.
  const Bytes pub(registered.data.begin() + 1, registered.data.begin() + 66);
  const Bytes handle(registered.data.begin() + 67, registered.data.begin() + 67 + registered.data[66]);
  auto public_key = KeyPair::p256_public(std::span(pub).subspan(1, 32), std::span(pub).subspan(33, 32));
  ASSERT_TRUE(public_key.has_value());

  // From here on no touch arrives by itself, so the checks below show which modes need one.
  key->set_user(UserScript::never());
  // In check-only mode 0x6985 is the favourable answer: the handle belongs to this key and
  // application. 0x6A80 means that it does not.
  EXPECT_EQ(apdu(*raw, 0x02, 0x07, auth_request(handle)).sw, 0x6985) << "check-only: known handle";
  EXPECT_EQ(apdu(*raw, 0x02, 0x07, auth_request(Bytes(64, 3))).sw, 0x6A80) << "check-only: unknown handle";
  EXPECT_EQ(apdu(*raw, 0x02, 0x07, auth_request(handle, Bytes(32, 0))).sw, 0x6A80) << "another application";
  EXPECT_EQ(apdu(*raw, 0x02, 0x03, auth_request(handle)).sw, 0x6985) << "enforce: no touch yet";

  Response silent = apdu(*raw, 0x02, 0x08, auth_request(handle));
  ASSERT_EQ(silent.sw, 0x9000);
  EXPECT_EQ(silent.data[0], 0x00) << "don't-enforce: no user presence flag";

  // This gives a single touch, which the next enforcing request uses up; the last check repeats
  // that request and is refused.
  key->touch();
  Response signed_response = apdu(*raw, 0x02, 0x03, auth_request(handle));
  ASSERT_EQ(signed_response.sw, 0x9000);
  EXPECT_EQ(signed_response.data[0], 0x01);
  // The first five bytes are the presence flag and the four-byte counter. They are signed between
  // the application hash and the challenge, and the signature itself starts at offset 5.
  Bytes message = concat({kApplication, std::span(signed_response.data).first(5), kChallenge});
  EXPECT_TRUE(public_key->verify(message, std::span(signed_response.data).subspan(5)));
  EXPECT_EQ(apdu(*raw, 0x02, 0x03, auth_request(handle)).sw, 0x6985) << "one touch, one signature";
}

TEST_F(U2fTest, MalformedApdusGetTheirStatusWords) {
  auto key = plug("fido2");  // a CTAP2 key speaks U2F too
  auto raw = client(key);
  EXPECT_EQ(apdu(*raw, 0x09, 0, {}).sw, 0x6D00);
  EXPECT_EQ(apdu(*raw, 0x01, 0x03, Bytes(10, 0)).sw, 0x6700);
  // 0x05 is none of the three modes 0x03, 0x07 and 0x08, so P1 is rejected before the unknown
  // handle matters.
  EXPECT_EQ(apdu(*raw, 0x02, 0x05, auth_request(Bytes(64, 1))).sw, 0x6A86);
  // These two messages go through transact() because apdu() fixes CLA at 0 and works out the
  // length from the data.
  auto bad_cla = raw->transact(ctaphid::kMsg, Bytes{0x80, 0x03, 0, 0});
  ASSERT_TRUE(bad_cla.ok());
  EXPECT_EQ(bad_cla->payload, (Bytes{0x6E, 0x00}));
  // The length byte announces 0x40 bytes but only one follows, which gives the same wrong-length
  // status as the ten-byte registration above.
  auto truncated = raw->transact(ctaphid::kMsg, Bytes{0x00, 0x01, 0x03, 0x00, 0x40, 0x01});
  ASSERT_TRUE(truncated.ok());
  EXPECT_EQ(truncated->payload, (Bytes{0x67, 0x00}));
}

}  // namespace
}  // namespace virtual_key::testing
