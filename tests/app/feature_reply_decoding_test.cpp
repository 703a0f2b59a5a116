// The records of the other request kinds decode from what the core writes, and refuse what it never would.
#include <gtest/gtest.h>

#include "device/reply_decoding.h"

namespace app_test {
namespace {

using corvyn::Json;
using corvyn_key_manager_lib::device::decode_reply;
using namespace qxv_fido_core;

// Writing a record, decoding it and writing it again gives the same JSON.
template <class T>
void expect_round_trip(const T& record) {
  // The comparison is between the two JSON texts, so the record types need no equality operator. A
  // member that decoding drops or puts in the wrong place shows up as a difference in the second
  // text.
  const Json written = to_json(record);
  auto decoded = decode_reply<T>(written);
  // ASSERT leaves only this helper, so a record that does not decode is reported with its JSON and
  // the calling test goes on with the next one.
  ASSERT_TRUE(decoded.ok()) << decoded.error() << "\n" << written.dump();
  EXPECT_EQ(to_json(*decoded), written);
}

// Neighbouring flags differ, so two adjacent members swapped on the way would change the JSON.
PlaygroundFlagsDto flags() { return {true, false, true, false}; }

TEST(FeatureReplyDecoding, RecordsRoundTrip) {
  expect_round_trip(PasskeyMetadataDto{3, 22});
  expect_round_trip(PasskeyEntryDto{"a1", "example.com", "Example", "alice", "Alice", "75", "ff"});
  expect_round_trip(BioSensorInfoDto{"touch", 4, 15});
  expect_round_trip(FingerprintEntryDto{"0a01", "右手人差し指"});

  CtapCommandResponse ctap;
  ctap.success = true;
  ctap.command_type = "cbor";
  ctap.cmd_code = 0x10;
  ctap.cid = "01020304";
  ctap.status_code = 0;
  ctap.response_hex = "00a1";
  ctap.response_len = 2;
  ctap.decoded_cbor = Json{{"1", Json::array({"FIDO_2_0"})}};
  // The two packets leave opposite members empty: the fifth is absent in the first and 0 in the
  // second, while the sixth is 3 and then absent. A present 0 must not come back as null.
  ctap.packets = {{"out", "init", "01020304", 0x90, std::nullopt, 3, "0102"},
                  {"in", "cont", "01020304", std::nullopt, 0, std::nullopt, "03"}};
  ctap.elapsed_ms = 12;
  expect_round_trip(ctap);
  ctap.decoded_cbor.reset();
  ctap.error_message = "timeout";
  expect_round_trip(ctap);

  PlaygroundRegisterResult registered;
  registered.rp_id = "playground.example";
  // Both algorithm numbers are negative and must survive as signed values.
  registered.public_key_alg = -7;
  registered.attestation_alg = -8;
  registered.attestation_verified = true;
  registered.flags = flags();
  registered.sign_count = 4;
  registered.extensions = {"credProtect"};
  registered.attestation_cert_count = 1;
  expect_round_trip(registered);

  PlaygroundAuthenticateResult authenticated;
  authenticated.rp_id = "playground.example";
  authenticated.discoverable = true;
  PlaygroundAssertionDto assertion;
  assertion.credential_id = "c1";
  assertion.flags = flags();
  assertion.signature_verified = false;
  assertion.rp_id_hash_matches = true;
  // The second assertion is default-built, so untouched members have to round-trip beside filled
  // ones.
  authenticated.assertions = {assertion, PlaygroundAssertionDto{}};
  expect_round_trip(authenticated);

  HealthCheckReportDto report;
  report.overall = HealthLevel::Warn;
  report.items = {{"pinRetries", HealthLevel::Action, "PIN_RETRIES_LOW", 2, 3, "detail", "rec-1"},
                  {"mdsStatus", HealthLevel::Skipped, "MDS_NONE", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  report.checked_at = "2026-12-17T19:00:00+00:00";
  expect_round_trip(report);

  BackupKeyMaterial material;
  material.credential_id = {1, 2, 3};
  // Salt and secret have the same length, so they get different bytes to reveal a swap.
  material.salt.fill(7);
  material.secret.fill(9);
  material.product_name = "Key";
  material.aaguid = "c07f";
  expect_round_trip(material);
}

TEST(FeatureReplyDecoding, RefusesWhatTheCoreNeverWrites) {
  auto report = to_json(HealthCheckReportDto{});
  report["overall"] = "fine";
  EXPECT_EQ(decode_reply<HealthCheckReportDto>(report).error(),
            "unknown variant \"fine\", expected one of `skipped`, `recommend`, `ok`, `warn`, `action`");

  auto material = to_json(BackupKeyMaterial{});
  // The material is written as an array of five elements, not as an object. Element 1 holds 32
  // bytes, and erasing one leaves the 31 the error names.
  material[1].erase(0);
  EXPECT_EQ(decode_reply<BackupKeyMaterial>(material).error(), "invalid length 31, expected an array of length 32");
  EXPECT_EQ(decode_reply<BackupKeyMaterial>(Json::array({1, 2})).error(), "invalid length 2, expected a tuple of size 5");
  using Secret = std::array<std::uint8_t, 32>;
  // One element too many is refused as well: the length has to match exactly, and nothing is cut
  // off.
  EXPECT_FALSE(decode_reply<Secret>(Json(std::vector<int>(33, 0))).ok());

  auto entries = Json::array({to_json(FingerprintEntryDto{"01", "a"}), Json{{"templateId", "02"}}});
  // One bad entry refuses the whole list, though the first entry is complete.
  EXPECT_EQ(decode_reply<std::vector<FingerprintEntryDto>>(entries).error(), "missing field `friendlyName`");
  auto metadata = to_json(PasskeyMetadataDto{});
  // A negative count is refused and does not wrap round to a large unsigned number.
  metadata["existingResidentCredentialsCount"] = -1;
  EXPECT_EQ(decode_reply<PasskeyMetadataDto>(metadata).error(), "invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace app_test
