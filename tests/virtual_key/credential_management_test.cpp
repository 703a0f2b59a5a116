// Credential management on the virtual key through libfido2: metadata, relying parties, credentials,
// update and delete, under the published command byte (0x0A) and the preview one (0x41).
#include <fido/credman.h>
#include <gtest/gtest.h>

#include "fido_calls.h"
#include "fixture.h"
#include "virtual_key/command_context.h"

namespace virtual_key::testing {
namespace {

class CredentialManagementTest : public VirtualBusTest {
 protected:
  // Two credentials for example.org, one for other.example.
  void populate(fido_dev_t* dev) {
    // The user ids differ, because a second resident credential for the same relying party and
    // user id would replace the first.
    for (std::uint8_t i = 1; i <= 2; ++i)
      ASSERT_EQ(make_credential(dev, {.user_name = "user" + std::to_string(i), .user_id = Bytes{i}, .rk = true,
                                      .pin = kVirtualKeyPin})
                    .second,
                FIDO_OK);
    ASSERT_EQ(make_credential(dev, {.rp_id = "other.example", .rk = true, .pin = kVirtualKeyPin}).second, FIDO_OK);
    // Made without rk, so the key does not store it. It must appear neither in the counts nor in
    // the list of relying parties.
    ASSERT_EQ(make_credential(dev, {.rp_id = "not-resident.example", .pin = kVirtualKeyPin}).second, FIDO_OK);
  }
};

// These holders free the libfido2 lists when the scope ends. One holder can be filled several
// times, and a new reading replaces the old content.
struct Rps {
  fido_credman_rp_t* p = fido_credman_rp_new();
  ~Rps() { fido_credman_rp_free(&p); }
};
struct Rks {
  fido_credman_rk_t* p = fido_credman_rk_new();
  ~Rks() { fido_credman_rk_free(&p); }
};
struct Metadata {
  fido_credman_metadata_t* p = fido_credman_metadata_new();
  ~Metadata() { fido_credman_metadata_free(&p); }
};

// Lists, deletes and lists again on two profiles that differ in the command byte they use.
TEST_F(CredentialManagementTest, ListsRelyingPartiesAndCredentialsAndDeletesOne) {
  for (const char* profile : {"fido2-pin", "preview"}) {
    SCOPED_TRACE(profile);
    auto key = plug(profile);
    fido_dev_t* dev = fido(key);
    ASSERT_NE(dev, nullptr);
    populate(dev);

    Metadata metadata;
    ASSERT_EQ(fido_credman_get_dev_metadata(dev, metadata.p, kVirtualKeyPin), FIDO_OK);
    EXPECT_EQ(fido_credman_rk_existing(metadata.p), 3u);
    // 3 stored and 22 free make room for 25 in all.
    EXPECT_EQ(fido_credman_rk_remaining(metadata.p), 22u);
    EXPECT_EQ(fido_credman_get_dev_metadata(dev, metadata.p, "000000"), FIDO_ERR_PIN_INVALID);

    Rps rps;
    ASSERT_EQ(fido_credman_get_dev_rp(dev, rps.p, kVirtualKeyPin), FIDO_OK);
    // Three credentials but two relying parties, as the two for example.org are listed under one
    // entry.
    ASSERT_EQ(fido_credman_rp_count(rps.p), 2u);
    EXPECT_STREQ(fido_credman_rp_id(rps.p, 0), "example.org");
    EXPECT_STREQ(fido_credman_rp_name(rps.p, 0), "Example");
    EXPECT_STREQ(fido_credman_rp_id(rps.p, 1), "other.example");

    Rks rks;
    ASSERT_EQ(fido_credman_get_dev_rk(dev, "example.org", rks.p, kVirtualKeyPin), FIDO_OK);
    ASSERT_EQ(fido_credman_rk_count(rks.p), 2u);
    const fido_cred_t* first = fido_credman_rk(rks.p, 0);
    EXPECT_STREQ(fido_cred_user_name(first), "user1");
    EXPECT_EQ(fido_cred_pubkey_len(first), 64u) << "an ES256 public key";
    // Takes the id as bytes of its own: first belongs to rks, which is filled anew below, while
    // the id is still needed for the assertion after that.
    const Bytes doomed = cred_id(first);

    ASSERT_EQ(fido_credman_del_dev_rk(dev, doomed.data(), doomed.size(), kVirtualKeyPin), FIDO_OK);
    // Deleting twice is an error, and the count below shows that the second attempt removed
    // nothing else.
    EXPECT_EQ(fido_credman_del_dev_rk(dev, doomed.data(), doomed.size(), kVirtualKeyPin), FIDO_ERR_NO_CREDENTIALS);
    EXPECT_EQ(key->resident_credential_count(), 2u);
    ASSERT_EQ(fido_credman_get_dev_rk(dev, "example.org", rks.p, kVirtualKeyPin), FIDO_OK);
    ASSERT_EQ(fido_credman_rk_count(rks.p), 1u);
    EXPECT_STREQ(fido_cred_user_name(fido_credman_rk(rks.p, 0)), "user2");
    // Naming the deleted id in the allow list does not bring it back: the key no longer has its
    // private key.
    EXPECT_EQ(get_assertion(dev, {.allow = {doomed}}).second, FIDO_ERR_NO_CREDENTIALS);

    const std::uint8_t expected_byte = std::string(profile) == "preview" ? 0x41 : 0x0A;
    EXPECT_GT(key->count_commands(expected_byte), 0u);
    // The other byte must not appear at all, so libfido2 did not try one and fall back to the
    // other.
    EXPECT_EQ(key->count_commands(expected_byte == 0x41 ? 0x0A : 0x41), 0u);
  }
}

TEST_F(CredentialManagementTest, UpdatesUserInformationAndReportsAnEmptyKey) {
  auto key = plug("fido2-pin");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  Rps rps;
  // A key without credentials answers with an error here, not with an empty list.
  EXPECT_EQ(fido_credman_get_dev_rp(dev, rps.p, kVirtualKeyPin), FIDO_ERR_NO_CREDENTIALS) << "nothing stored yet";
  ASSERT_EQ(make_credential(dev, {.rk = true, .pin = kVirtualKeyPin}).second, FIDO_OK);

  Rks rks;
  ASSERT_EQ(fido_credman_get_dev_rk(dev, "example.org", rks.p, kVirtualKeyPin), FIDO_OK);
  ASSERT_EQ(fido_credman_rk_count(rks.p), 1u);
  // The update carries just the id, which picks the credential, and the new user entry.
  Cred updated(fido_cred_new());
  const Bytes id = cred_id(fido_credman_rk(rks.p, 0));
  const Bytes user_id{1, 2, 3, 4};
  fido_cred_set_id(updated.get(), id.data(), id.size());
  fido_cred_set_user(updated.get(), user_id.data(), user_id.size(), "alice.new", "Alice New", nullptr);
  ASSERT_EQ(fido_credman_set_dev_rk(dev, updated.get(), kVirtualKeyPin), FIDO_OK);
  // Read from the key again, since the update does not touch the list already in rks.
  ASSERT_EQ(fido_credman_get_dev_rk(dev, "example.org", rks.p, kVirtualKeyPin), FIDO_OK);
  EXPECT_STREQ(fido_cred_user_name(fido_credman_rk(rks.p, 0)), "alice.new");
  EXPECT_STREQ(fido_cred_display_name(fido_credman_rk(rks.p, 0)), "Alice New");

  // Without a token the key refuses: the command log shows what was asked.
  auto raw = client(key);
  // Subcommand 1 asks for the metadata. With no token it is refused for that reason; with 32 zero
  // bytes as authentication under protocol 2 it is refused because they do not match.
  EXPECT_EQ(raw->ctap(0x0A, Cbor::map({{1, 1}}))->status, kCtapPuatRequired);
  EXPECT_EQ(raw->ctap(0x0A, Cbor::map({{1, 1}, {3, 2}, {4, Bytes(32, 0)}}))->status, kCtapPinAuthInvalid);
  // Subcommand 3 continues a listing of relying parties. It carries no token, so it depends on a
  // listing begun before it on the key.
  EXPECT_EQ(raw->ctap(0x0A, Cbor::map({{1, 3}}))->status, kCtapNotAllowed) << "no enumeration in progress";
}

}  // namespace
}  // namespace virtual_key::testing
