// Replies a test scripts in place of the key's own (raw CBOR, U2F status words), failing opens, and the
// profile switches that make a key lack a capability.
#include <gtest/gtest.h>

#include <fido/bio.h>

#include "fido_calls.h"
#include "fixture.h"
#include "virtual_key/command_context.h"

namespace virtual_key::testing {
namespace {

class ScriptedRepliesTest : public VirtualBusTest {};

TEST_F(ScriptedRepliesTest, ARawCborReplyIsSentAsScriptedAndLogged) {
  auto key = plug("fido2");
  auto raw = client(key);
  const Bytes versions_only{0x00, 0xA1, 0x01, 0x81, 0x66, 0x46, 0x49, 0x44, 0x4F, 0x5F, 0x32};
  key->reply_next(0x04, versions_only);
  // transact() returns the payload with its status byte, so the bytes can be compared as they are.
  // ctap() also parses the body, which is why the malformed reply below makes it fail.
  auto scripted = raw->transact(ctaphid::kCbor, Bytes{0x04});
  ASSERT_TRUE(scripted.ok());
  EXPECT_EQ(scripted->payload, versions_only);
  key->reply_next(0x04, Bytes{0x00, 0xA1, 0x01});  // malformed CBOR
  EXPECT_FALSE(raw->ctap(0x04).ok());
  // A scripted reply is used up by one request, so this request gets the key's own answer.
  auto real = raw->ctap(0x04);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->body.find(1)->items().size(), 3u) << "the key's own answer again";
  // Scripted replies are counted too: one transact() and two ctap() calls make three.
  EXPECT_EQ(key->count_commands(0x04), 3u);
}

TEST_F(ScriptedRepliesTest, ScriptedStatusWordsComeBeforeTheRealRegistration) {
  auto key = plug("u2f");
  auto raw = client(key);
  key->reply_next_apdu(0x01, Bytes{0x6A, 0x86});
  key->reply_next_apdu(0x01, Bytes{0x6A, 0x86});
  // The header ends in the length 0x40, which covers the 32-byte challenge and the 32-byte
  // application hash that U2F registration takes.
  const Bytes request = concat({Bytes{0x00, 0x01, 0x03, 0x00, 0x40}, Bytes(64, 0x11)});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(raw->transact(ctaphid::kMsg, request)->payload, (Bytes{0x6A, 0x86}));
  auto registered = raw->transact(ctaphid::kMsg, request);
  ASSERT_TRUE(registered.ok());
  EXPECT_EQ(registered->payload[0], 0x05);
  auto log = key->command_log();
  ASSERT_EQ(log.size(), 3u);
  // For U2F the log holds the two status bytes as one number, 6A 86 becoming 0x6A86, and P1 as the
  // subcommand.
  EXPECT_EQ(log[0].status, 0x6A86);
  EXPECT_EQ(log[2].status, 0x9000);
  EXPECT_EQ(log[2].sub_command, 0x03);
}

TEST_F(ScriptedRepliesTest, OpensFailAsOftenAsScripted) {
  auto key = plug("fido2");
  // Attempts that fail are counted as well, so three failures and one success make 4. client()
  // also opens through the bus, so using it here would change the counts.
  bus_->fail_next_opens(key, 3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(bus_->open(key->path()).ok());
  EXPECT_TRUE(bus_->open(key->path()).ok());
  EXPECT_EQ(bus_->open_attempts(key), 4);
}

TEST_F(ScriptedRepliesTest, ProfileSwitchesTakeCapabilitiesAway) {
  // The switches are changed on a local copy, which is then plugged as a profile of its own.
  Profile profile = *profile_by_name("bio");
  profile.resident_keys = false;
  profile.authenticator_config = false;
  profile.extensions = {};
  profile.max_template_name_length = 0;
  auto key = plug(profile);
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  // The PIN is passed along so that the resident key option, not a missing PIN, is the reason for
  // the refusal.
  EXPECT_EQ(make_credential(dev, {.rk = true, .pin = kVirtualKeyPin}).second, FIDO_ERR_UNSUPPORTED_OPTION);
  auto [cred, r] = make_credential(dev, {.hmac_secret = true, .pin = kVirtualKeyPin});
  ASSERT_EQ(r, FIDO_OK);
  // 0x80 is the authenticator data flag that says extension output follows.
  EXPECT_EQ(fido_cred_flags(cred.get()) & 0x80, 0) << "no extension output from a key without hmac-secret";

  auto raw = client(key);
  EXPECT_EQ(raw->ctap(0x0D, Cbor::map({{1, 2}}))->status, kCtapInvalidCommand);
  auto info = raw->ctap(0x04);
  ASSERT_TRUE(info.ok());
  const Cbor* options = info->body.find(4);
  // rk is still listed, with the value false, whereas the two options tied to authenticatorConfig
  // must be missing altogether.
  EXPECT_FALSE(options->find("rk")->as_bool());
  EXPECT_EQ(options->find("authnrCfg"), nullptr);
  EXPECT_EQ(options->find("setMinPINLength"), nullptr);
  // Modality 1 with subcommand 7 asks for the fingerprint sensor's properties. Member 8 of the
  // reply is left out when the maximum name length is 0, while member 3, the number of samples an
  // enrollment needs, is still there.
  auto sensor = raw->ctap(0x09, Cbor::map({{1, 1}, {2, 7}}));
  ASSERT_TRUE(sensor.ok());
  EXPECT_EQ(sensor->body.find(8), nullptr) << "no friendly-name length";
  EXPECT_EQ(sensor->body.find(3)->as_int(), 4);
}

}  // namespace
}  // namespace virtual_key::testing
