// The JSON form of the reply records: member order, explicit nulls, byte strings as number arrays.
#include <gtest/gtest.h>

#include "qxv_fido_core/records.h"

namespace qxv_fido_core {
namespace {

// Parsing and dumping the golden text removes its line breaks and indentation. Comparing dumps and
// not values makes member order count, so a reordered member fails the test.
void expect_json(const corvyn::Json& actual, const char* golden) {
  EXPECT_EQ(actual.dump(), corvyn::Json::parse(golden).dump());
}

TEST(RecordsJson, DeviceStatus) {
  // A default event still writes each member: the optional ones as null and the empty device list
  // as [], so a reader never has to check whether a member exists.
  expect_json(to_json(DeviceStatusEvent{}),
              R"({"connected":false,"deviceCount":0,"productName":null,"devices":[],"selectedDeviceId":null,
                  "serviceUnavailable":false})");
  // The ids are given in hex here and expected in decimal: 0x0A1B is 2587 and 0x00C2 is 194. A
  // device without a path-like id shows that the id is written as plain text, whatever its form.
  DeviceStatusEvent two{true, 2, "Key A", {{"/dev/a", "Key A", 0x0A1B, 0x00C2}, {"vidpid:0001:0002", "B", 1, 2}},
                        "/dev/a", false};
  expect_json(to_json(two),
              R"({"connected":true,"deviceCount":2,"productName":"Key A",
                  "devices":[{"id":"/dev/a","productName":"Key A","vid":2587,"pid":194},
                             {"id":"vidpid:0001:0002","productName":"B","vid":1,"pid":2}],
                  "selectedDeviceId":"/dev/a","serviceUnavailable":false})");
}

TEST(RecordsJson, DeviceInfoWritesAll28MembersWithNulls) {
  DeviceInfoDto u2f;
  u2f.connected = true;
  u2f.product_name = "U2F Key";
  u2f.vid = 1;
  u2f.pid = 2;
  u2f.protocol = "u2f";
  u2f.supports_u2f = true;
  u2f.u2f_version = "U2F_V2";
  u2f.ctaphid_protocol_version = 2;
  u2f.device_version = "1.2.3";
  u2f.capability_flags = 1;
  u2f.versions = {"U2F_V2"};
  u2f.supports_user_presence = true;
  const auto json = to_json(u2f);
  // The count makes an added or dropped member show up as a plain number before the long text
  // comparison.
  EXPECT_EQ(json.size(), 28u);
  // Members left unset fall into two groups. Optional ones such as pinRetries and maxMsgSize
  // become null, while plain ones keep their default: aaguid is an empty string, hasPin is false
  // and extensions is [].
  expect_json(json, R"({"connected":true,"productName":"U2F Key","vid":1,"pid":2,"protocol":"u2f",
      "supportsCtap2":false,"supportsU2f":true,"u2fVersion":"U2F_V2","ctaphidProtocolVersion":2,
      "deviceVersion":"1.2.3","capabilityFlags":1,"versions":["U2F_V2"],"aaguid":"","hasPin":false,
      "pinRetries":null,"uvRetries":null,"supportsBio":false,"supportsCredMgmt":false,
      "supportsResidentKey":false,"supportsUserPresence":true,"supportsUserVerification":false,
      "maxMsgSize":null,"extensions":[],"minPinLength":null,"forcePinChange":null,"alwaysUv":null,
      "supportsAuthnrCfg":false,"supportsSetMinPinLength":false})");
}

TEST(RecordsJson, PasskeyAndFingerprintRecords) {
  expect_json(to_json(PasskeyMetadataDto{3, 22}),
              R"({"existingResidentCredentialsCount":3,"maxPossibleRemainingResidentCredentialsCount":22})");
  // The members are filled by position and share one type, so swapping two in the struct would
  // still compile. Distinct values make such a swap visible in the JSON.
  expect_json(to_json(PasskeyEntryDto{"c", "rp", "RP", "u", "U", "id", "h"}),
              R"({"credentialId":"c","rpId":"rp","rpName":"RP","userName":"u","userDisplayName":"U",
                  "userId":"id","rpidHash":"h"})");
  expect_json(to_json(BioSensorInfoDto{"touch", 4, 15}),
              R"({"fingerprintKind":"touch","maxCaptureSamples":4,"maxNameLength":15})");
  expect_json(to_json(FingerprintEntryDto{"01ab", "Thumb"}), R"({"templateId":"01ab","friendlyName":"Thumb"})");
}

TEST(RecordsJson, CtapCommandResponse) {
  CtapCommandResponse response;
  response.command_type = "cbor";
  response.cmd_code = 0x10;
  response.cid = "12345678";
  response.response_hex = "00";
  response.response_len = 1;
  // The empty optional is the sequence number, which a first packet does not have, and it has to
  // appear as null. The command 0x90 is written as the number 144.
  response.packets.push_back({"out", "init", "12345678", 0x90, std::nullopt, 1, "1234"});
  response.elapsed_ms = 7;
  // Nothing has set success, so the record reports failure until the code that fills it says
  // otherwise.
  expect_json(to_json(response),
              R"({"success":false,"commandType":"cbor","cmdCode":16,"cid":"12345678","statusCode":null,
                  "statusName":null,"responseHex":"00","responseLen":1,"decodedCbor":null,
                  "packets":[{"direction":"out","packetType":"init","cid":"12345678","cmd":144,"seq":null,
                              "payloadLen":1,"rawHex":"1234"}],
                  "elapsedMs":7,"errorMessage":null})");
  // The decoded value is embedded as JSON, not as a string that holds JSON text.
  response.decoded_cbor = corvyn::Json::parse(R"({"1":["FIDO_2_1"]})");
  EXPECT_EQ(to_json(response)["decodedCbor"], *response.decoded_cbor);
}

TEST(RecordsJson, PlaygroundRecords) {
  PlaygroundRegisterResult reg;
  reg.flags.user_present = true;
  reg.extensions = {"hmac-secret"};
  const auto reg_json = to_json(reg);
  std::vector<std::string> keys;
  // Collects the names in the order the object yields them, so the check covers both the set of
  // members and their order without spelling out a value for each.
  for (const auto& [key, value] : reg_json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "rpId", "credentialId", "userId", "userName", "residentKey", "userVerification",
                      "residentKeyRequirement", "attestation", "userVerificationSatisfied", "publicKeyAlg",
                      "publicKeyType", "publicKey", "publicKeyPem", "aaguid", "fmt", "attestationType",
                      "attestationAlg", "attestationVerified", "attestationSubject", "attestationCertCount", "flags",
                      "signCount", "rpIdHash", "authData", "challenge", "extensions", "elapsedMs"}));
  // Not verified is different from verified and failed: with no value set, the member has to be
  // null and not false.
  EXPECT_TRUE(reg_json["attestationVerified"].is_null());
  EXPECT_TRUE(reg_json["attestationSubject"].is_null());
  // The flags form a nested object with all four members, including those that are false.
  expect_json(reg_json["flags"],
              R"({"userPresent":true,"userVerified":false,"attestedCredentialData":false,"extensionData":false})");

  PlaygroundAuthenticateResult auth{"rp.example", "00", true, "preferred", {PlaygroundAssertionDto{}}, 12};
  // An explicit false has to come out as false, not as the null that the unset attestationVerified
  // gives above.
  auth.assertions[0].signature_verified = false;
  expect_json(to_json(auth),
              R"({"rpId":"rp.example","challenge":"00","discoverable":true,"userVerification":"preferred",
                  "assertions":[{"credentialId":"","userId":"","userName":"","userDisplayName":"",
                    "userVerificationSatisfied":false,
                    "flags":{"userPresent":false,"userVerified":false,"attestedCredentialData":false,"extensionData":false},
                    "signCount":0,"signature":"","signatureVerified":false,"rpIdHashMatches":false,"authData":"",
                    "extensions":[]}],
                  "elapsedMs":12})");
}

TEST(RecordsJson, HealthReport) {
  // One item leaves its four optional members empty and the other fills them, so both forms are
  // covered. Value comes before limit: 4 measured against 8. Both are integers, so an exchange
  // would go unnoticed by the compiler.
  HealthCheckReportDto report{HealthLevel::Warn,
                              {{"pin", HealthLevel::Ok, "pinSet", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                               {"pinLength", HealthLevel::Recommend, "short", 4, 8, "detail", "rec-1"}},
                              "Key",
                              "00000000-0000-0000-0000-000000000000",
                              "2026-01-01T00:00:00+00:00"};
  expect_json(to_json(report),
              R"({"overall":"warn","items":[
                   {"id":"pin","level":"ok","code":"pinSet","value":null,"limit":null,"detail":null,"recordId":null},
                   {"id":"pinLength","level":"recommend","code":"short","value":4,"limit":8,"detail":"detail",
                    "recordId":"rec-1"}],
                  "productName":"Key","aaguid":"00000000-0000-0000-0000-000000000000",
                  "checkedAt":"2026-01-01T00:00:00+00:00"})");
  // These two levels do not occur in the report above, so their names are checked directly. The
  // names are lower case, unlike the enumerators.
  EXPECT_EQ(health_level_name(HealthLevel::Skipped), "skipped");
  EXPECT_EQ(health_level_name(HealthLevel::Action), "action");
}

TEST(RecordsJson, ByteStringsAndBackupMaterial) {
  // The values sit at the edges of a byte: 0xFF must become 255 and not -1, as it would if bytes
  // were treated as signed.
  const Bytes three{0x00, 0x7F, 0xFF};
  expect_json(bytes_to_json(three), "[0,127,255]");
  // No bytes give an empty array and not null, so a reader can always treat the member as an
  // array.
  expect_json(bytes_to_json(Bytes{}), "[]");

  BackupKeyMaterial material;
  material.credential_id = {1, 2, 3};
  // Salt and secret have the same length, so they get different fill values; otherwise an exchange
  // of the two would pass the checks below.
  material.salt.fill(7);
  material.secret.fill(9);
  material.product_name = "Key";
  material.aaguid = "aaguid";
  const auto json = to_json(material);
  // The material is written as an array without member names, so position alone carries the
  // meaning: credential id, salt, secret, product name, aaguid. A changed order would make a
  // reader take one part for another.
  ASSERT_TRUE(json.is_array());
  // Asserted and not just expected, because the lines below index up to 4.
  ASSERT_EQ(json.size(), 5u);
  expect_json(json[0], "[1,2,3]");
  EXPECT_EQ(json[1].size(), 32u);
  EXPECT_EQ(json[1][0], 7);
  EXPECT_EQ(json[2].size(), 32u);
  // Checks the last byte, so together with the size it shows that the secret is written to its
  // end.
  EXPECT_EQ(json[2][31], 9);
  EXPECT_EQ(json[3], "Key");
  EXPECT_EQ(json[4], "aaguid");
}

}  // namespace
}  // namespace qxv_fido_core
