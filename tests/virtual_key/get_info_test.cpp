// getInfo of every profile, read by libfido2 as an independent client and by a raw CTAPHID client.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fixture.h"

namespace virtual_key::testing {
namespace {

class GetInfoTest : public VirtualBusTest {};

// Copies n C strings into a set, so the comparison ignores their order and any duplicates.
std::set<std::string> strings(char** list, size_t n) { return {list, list + n}; }

// Gives nullopt for an option the key does not list, which differs from one listed as false: for
// "fido2", clientPin is false (supported, but no PIN set) while uv is missing.
std::optional<bool> option(const fido_cbor_info_t* info, const std::string& name) {
  char** names = fido_cbor_info_options_name_ptr(info);
  const bool* values = fido_cbor_info_options_value_ptr(info);
  for (size_t i = 0; i < fido_cbor_info_options_len(info); ++i)
    if (name == names[i]) return values[i];
  return std::nullopt;
}

TEST_F(GetInfoTest, LibFido2ReadsEachProfilesVersionsOptionsAndProtocols) {
  struct Case {
    const char* profile;
    std::set<std::string> versions;
    // nullopt means that the option must be absent from the reply, not that it goes unchecked.
    std::optional<bool> client_pin, uv, bio_enroll, cred_mgmt, cred_mgmt_preview;
    std::vector<uint8_t> protocols;
  };
  // Versions are compared as sets but protocols as vectors, so {2, 1} does not match a key that
  // reports {1, 2}.
  const std::vector<Case> cases{
      {"fido2", {"U2F_V2", "FIDO_2_0", "FIDO_2_1"}, false, std::nullopt, std::nullopt, true, true, {2, 1}},
      {"fido2-pin", {"U2F_V2", "FIDO_2_0", "FIDO_2_1"}, true, std::nullopt, std::nullopt, true, true, {2, 1}},
      {"bio", {"U2F_V2", "FIDO_2_0", "FIDO_2_1"}, true, false, false, true, true, {2, 1}},
      {"preview", {"U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE"}, true, false, std::nullopt, std::nullopt, true, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto key = plug(c.profile);
    fido_dev_t* dev = fido(key);
    // The ASSERT checks leave the whole test, so a failure here also skips the profiles that
    // follow.
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(fido_dev_is_fido2(dev));
    fido_cbor_info_t* info = fido_cbor_info_new();
    ASSERT_EQ(fido_dev_get_cbor_info(dev, info), FIDO_OK);
    EXPECT_EQ(strings(fido_cbor_info_versions_ptr(info), fido_cbor_info_versions_len(info)), c.versions);
    EXPECT_EQ(option(info, "clientPin"), c.client_pin);
    EXPECT_EQ(option(info, "uv"), c.uv);
    EXPECT_EQ(option(info, "bioEnroll"), c.bio_enroll);
    EXPECT_EQ(option(info, "credMgmt"), c.cred_mgmt);
    EXPECT_EQ(option(info, "credentialMgmtPreview"), c.cred_mgmt_preview);
    EXPECT_EQ(option(info, "rk"), true);
    std::vector<uint8_t> protocols(fido_cbor_info_protocols_ptr(info),
                                   fido_cbor_info_protocols_ptr(info) + fido_cbor_info_protocols_len(info));
    EXPECT_EQ(protocols, c.protocols);
    EXPECT_EQ(fido_cbor_info_aaguid_len(info), 16u);
    EXPECT_EQ(std::memcmp(fido_cbor_info_aaguid_ptr(info), key->profile().aaguid.data(), 16), 0);
    if (std::string(c.profile) != "preview") {
      EXPECT_EQ(fido_cbor_info_minpinlen(info), 4u);
      EXPECT_FALSE(fido_cbor_info_new_pin_required(info));
      EXPECT_EQ(fido_cbor_info_rk_remaining(info), 25);
      EXPECT_EQ(fido_cbor_info_fwversion(info), 0x00050403u);
    }
    fido_cbor_info_free(&info);
  }
}

TEST_F(GetInfoTest, TheU2fProfileIsNoFido2DeviceForLibFido2) {
  auto key = plug("u2f");
  fido_dev_t* dev = fido(key);
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(fido_dev_is_fido2(dev));
  // 0x04 is getInfo. libfido2 sends it while opening a device only if the INIT reply announces
  // CBOR support, so a count of zero shows that this key did not announce it.
  EXPECT_EQ(key->count_commands(0x04), 0u);
}

TEST_F(GetInfoTest, ThePreviewKeyKnowsOnlyThePreviewManagementCommands) {
  auto preview = plug("preview");
  auto fido2 = plug("fido2");
  auto preview_client = client(preview);
  // Both keys are on one bus, so the clients also show that each path leads to its own key.
  auto fido2_client = client(fido2);
  // Status 0x01 is CTAP's "invalid command". The preview key must give it for the published codes
  // of bio enrollment, credential management, selection and config.
  for (std::uint8_t command : {0x09, 0x0A, 0x0B, 0x0D}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(preview_client->ctap(command, Cbor::map({{1, 1}}))->status, 0x01);
  }
  // The test asks only for a status other than 0x01: the preview codes 0x41 and 0x40 must be
  // recognized, whatever the key then makes of these short parameters.
  EXPECT_NE(preview_client->ctap(0x41, Cbor::map({{1, 1}}))->status, 0x01);
  EXPECT_NE(preview_client->ctap(0x40, Cbor::map({{1, 1}, {2, 7}}))->status, 0x01);
  EXPECT_EQ(fido2_client->ctap(0x40, Cbor::map({{1, 1}, {2, 7}}))->status, 0x01) << "no sensor";
  EXPECT_EQ(fido2_client->ctap(0x55)->status, 0x01);
  // The raw answer is canonical CBOR: keys in ascending order.
  auto info = fido2_client->ctap(0x04);
  ASSERT_TRUE(info.ok());
  // Starting from 0 requires the first key to be at least 1, and the strict comparison also
  // rejects duplicates.
  std::int64_t previous = 0;
  for (const auto& [k, v] : info->body.entries()) {
    EXPECT_GT(k.as_int(), previous);
    previous = k.as_int();
  }
}

TEST_F(GetInfoTest, ProfilesAreChosenByName) {
  for (const auto& name : profile_names()) EXPECT_TRUE(make_virtual_key(name).ok()) << name;
  // An unknown name yields an error that repeats it; no default profile is substituted.
  auto unknown = make_virtual_key("yubikey");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown virtual key profile: yubikey");
}

}  // namespace
}  // namespace virtual_key::testing
