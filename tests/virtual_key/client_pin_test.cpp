// clientPIN on the virtual key: libfido2 sets and changes PINs and reads retries; the retry counter, the
// block until re-plug after three wrong PINs and the final block; both PIN/UV auth protocols.
#include <gtest/gtest.h>

#include "fixture.h"
#include "pin_client.h"

namespace virtual_key::testing {
namespace {

class ClientPinTest : public VirtualBusTest {};

// n starts at -1, so a failed call returns a count that no test expects.
int retries(fido_dev_t* dev) {
  int n = -1;
  EXPECT_EQ(fido_dev_get_retry_count(dev, &n), FIDO_OK);
  return n;
}

// The order matters, as each step relies on the PIN and the counter the step before left behind.
TEST_F(ClientPinTest, LibFido2SetsAndChangesThePinAndReadsTheRetries) {
  auto key = plug("fido2");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(fido_dev_set_pin(dev, "123", nullptr), FIDO_ERR_PIN_POLICY_VIOLATION) << "shorter than 4";
  EXPECT_FALSE(key->pin_set());
  ASSERT_EQ(fido_dev_set_pin(dev, "4321", nullptr), FIDO_OK);
  EXPECT_TRUE(key->pin_set());
  EXPECT_EQ(fido_dev_set_pin(dev, "9999", nullptr), FIDO_ERR_NOT_ALLOWED) << "a PIN is already set";
  EXPECT_EQ(retries(dev), 8);
  // With an old PIN given, libfido2 changes the PIN instead of setting it. The wrong one costs a
  // try, 8 to 7, and leaves "4321" in force.
  EXPECT_EQ(fido_dev_set_pin(dev, "5678", "0000"), FIDO_ERR_PIN_INVALID);
  EXPECT_EQ(retries(dev), 7);
  ASSERT_EQ(fido_dev_set_pin(dev, "5678", "4321"), FIDO_OK);
  EXPECT_EQ(retries(dev), 8) << "a right PIN restores the counter";
  EXPECT_EQ(fido_dev_set_pin(dev, "1111", "4321"), FIDO_ERR_PIN_INVALID) << "the old PIN no longer works";
  EXPECT_EQ(fido_dev_set_pin(dev, " 12 ", "5678"), FIDO_OK) << "blanks are part of the PIN";

  auto log = key->command_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().command, 0x06);
  // Subcommand 4 is the PIN change, so the last call reached the key as a change and not as a
  // first PIN.
  EXPECT_EQ(log.back().sub_command, 4);
}

// Two limits work side by side: three wrong PINs in a row block the key until it is re-plugged,
// and the retry counter, which a re-plug does not restore, blocks it for good at zero.
TEST_F(ClientPinTest, ThreeWrongPinsBlockUntilReplugAndTheEighthBlocksForGood) {
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fido_dev_set_pin(dev, "999999", "000000"), FIDO_ERR_PIN_INVALID);
  // The third wrong PIN brings the counter from 6 to 5 and also sets the temporary block, so its
  // error differs from the first two.
  EXPECT_EQ(fido_dev_set_pin(dev, "999999", "000000"), FIDO_ERR_PIN_AUTH_BLOCKED);
  EXPECT_EQ(fido_dev_set_pin(dev, "999999", kVirtualKeyPin), FIDO_ERR_PIN_AUTH_BLOCKED)
      << "even the right PIN waits for a re-plug";
  EXPECT_EQ(key->pin_retries(), 5) << "a blocked attempt costs no retry";

  // The re-plug lifts the temporary block but leaves the counter at 5. The device is opened again
  // for the commands that follow.
  bus_->replug(key);
  dev = fido(key);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(retries(dev), 5);
  // Takes the counter from 5 to 2. The results are not compared here, as the two errors after the
  // next re-plug depend on this count.
  for (int i = 0; i < 3; ++i) fido_dev_set_pin(dev, "999999", "000000");
  bus_->replug(key);
  dev = fido(key);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(fido_dev_set_pin(dev, "999999", "000000"), FIDO_ERR_PIN_INVALID);
  // This is just the second wrong PIN since the re-plug, so the temporary block is not due yet.
  // The counter goes from 1 to 0, and the final block is what answers.
  EXPECT_EQ(fido_dev_set_pin(dev, "999999", "000000"), FIDO_ERR_PIN_BLOCKED);
  EXPECT_EQ(key->pin_retries(), 0);
  EXPECT_EQ(fido_dev_set_pin(dev, "999999", kVirtualKeyPin), FIDO_ERR_PIN_BLOCKED);
  bus_->replug(key);
  dev = fido(key);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(fido_dev_set_pin(dev, "999999", kVirtualKeyPin), FIDO_ERR_PIN_BLOCKED) << "a re-plug does not help";
}

// The log shows the choice of protocol: parameter 1 of a clientPIN command is the protocol number.
TEST_F(ClientPinTest, PinProtocolOneServesTheKeyThatOnlyKnowsIt) {
  auto key = plug("preview");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(fido_dev_set_pin(dev, "24680", kVirtualKeyPin), FIDO_OK);
  auto log = key->command_log();
  ASSERT_FALSE(log.empty());
  // Points into the local log, which therefore has to stay alive while it is used.
  const Cbor* protocol = log.back().params.find(1);
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->as_int(), 1);
  EXPECT_EQ(retries(dev), 8);
}

// First tokens under both protocols, then requests that must fail, each for one reason, and last a
// first PIN sent by hand.
TEST_F(ClientPinTest, BothProtocolsGiveATokenAndRefuseWhatIsOutOfPlace) {
  auto key = plug("fido2-pin");
  auto raw = client(key);
  for (int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    auto [status, token] = token_with_pin(*raw, protocol, kVirtualKeyPin, kPermMakeCredential, "example.org");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(token.size(), 32u);
    // The same helper without permissions or a relying party. It must still give a 32-byte token,
    // and a different one.
    auto [legacy_status, legacy] = token_with_pin(*raw, protocol, kVirtualKeyPin);
    EXPECT_EQ(legacy_status, 0);
    EXPECT_EQ(legacy.size(), 32u);
    EXPECT_NE(legacy, token) << "every token is new";
  }
  EXPECT_EQ(token_with_pin(*raw, 2, kVirtualKeyPin, kPermBioEnrollment).first, kCtapUnauthorizedPermission)
      << "no sensor";
  EXPECT_EQ(token_with_pin(*raw, 2, kVirtualKeyPin, kPermLargeBlobWrite).first, kCtapUnauthorizedPermission);
  // Protocol 3 is unknown, which is a bad value; the next request leaves the protocol out, which
  // is a missing one.
  EXPECT_EQ(raw->ctap(0x06, Cbor::map({{1, 3}, {2, 2}}))->status, kCtapInvalidParameter);
  EXPECT_EQ(raw->ctap(0x06, Cbor::map({{2, 2}}))->status, kCtapMissingParameter);
  EXPECT_EQ(raw->ctap(0x06, Cbor::map({{1, 2}, {2, 0x20}}))->status, 0x3E);
  EXPECT_EQ(raw->ctap(0x06, Cbor::map({{1, 2}, {2, 7}}))->status, 0x3E) << "no UV retries without a sensor";
  // None of the refusals above counts as a wrong PIN.
  EXPECT_EQ(key->pin_retries(), 8);

  // A setPIN whose pinUvAuthParam does not match is refused without touching the state.
  auto fresh = plug("fido2");
  auto fresh_client = client(fresh);
  auto session = agree(*fresh_client, 2);
  ASSERT_TRUE(session.ok());
  // The PIN travels zero-padded to 64 bytes, so its encrypted size does not give away its length.
  Bytes padded(64, 0);
  std::copy_n("4321", 4, padded.begin());
  Bytes enc = session->protocol.encrypt(session->shared, padded);
  Bytes bad_auth(32, 0);
  EXPECT_EQ(fresh_client->ctap(0x06, Cbor::map({{1, 2}, {2, 3}, {3, session->platform_cose()}, {4, bad_auth}, {5, enc}}))
                ->status,
            kCtapPinAuthInvalid);
  // The same encrypted PIN and the same key agreement, now with a matching authentication over the
  // encrypted bytes. That it works shows that the refusal before it set no PIN and did not end the
  // session.
  EXPECT_EQ(fresh_client
                ->ctap(0x06, Cbor::map({{1, 2}, {2, 3}, {3, session->platform_cose()},
                                        {4, session->protocol.authenticate(session->shared, enc)}, {5, enc}}))
                ->status,
            0);
  EXPECT_TRUE(fresh->pin_set());
}

TEST_F(ClientPinTest, FingerprintTokensCountUvRetries) {
  auto key = plug("bio");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  int uv = -1;
  ASSERT_EQ(fido_dev_get_uv_retry_count(dev, &uv), FIDO_OK);
  EXPECT_EQ(uv, 8);
  auto raw = client(key);
  auto session = agree(*raw, 2);
  ASSERT_TRUE(session.ok());
  // Subcommand 6 asks for a token by fingerprint. The counter reads 8 even with no finger
  // enrolled, so full retries do not mean that verification is possible.
  Cbor request = Cbor::map({{1, 2}, {2, 6}, {3, session->platform_cose()}, {9, kPermGetAssertion}});
  EXPECT_EQ(raw->ctap(0x06, request)->status, kCtapNotAllowed) << "no finger enrolled yet";
}

}  // namespace
}  // namespace virtual_key::testing
