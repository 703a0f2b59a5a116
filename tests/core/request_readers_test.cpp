// Reading the request records the page sends.
#include <gtest/gtest.h>

#include "qxv_fido_core/requests.h"

namespace qxv_fido_core {
namespace {

using corvyn::Json;

TEST(RequestReaders, CtapCommandRequest) {
  // The unknown member "other" must not make the read fail; the object form tolerates extra
  // members.
  auto full = read_ctap_command_request(
      Json::parse(R"({"commandType":"cbor","cmdCode":4,"payloadHex":"04","timeoutMs":3000,"other":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->command_type, "cbor");
  EXPECT_EQ(full->cmd_code, 4);
  EXPECT_EQ(full->payload_hex, "04");
  EXPECT_EQ(full->timeout_ms, 3000u);

  // An explicit null and an absent member both read as an empty optional: cmdCode takes the first
  // way here, timeoutMs the second. An empty payloadHex still counts as present.
  auto minimal = read_ctap_command_request(Json::parse(R"({"commandType":"ping","payloadHex":"","cmdCode":null})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->cmd_code);
  EXPECT_FALSE(minimal->timeout_ms);

  // The array form: the four members in order, null for an absent optional one.
  auto listed = read_ctap_command_request(Json::parse(R"(["RAW", 136, "06 a1", 15000])"));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->command_type, "RAW");
  EXPECT_EQ(listed->cmd_code, 136);
  // The payload text is handed on as sent, inner space included, so the reader does no hex
  // decoding. The command type likewise keeps its upper case.
  EXPECT_EQ(listed->payload_hex, "06 a1");
  EXPECT_EQ(listed->timeout_ms, 15000u);
  // In the array form a null holds the place of an absent optional member, because members are
  // told apart by position alone.
  auto sparse = read_ctap_command_request(Json::parse(R"(["cbor", null, "04", null])"));
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_FALSE(sparse->cmd_code);
  EXPECT_FALSE(sparse->timeout_ms);

  // The object form may leave out optional members, but the array form needs exactly four
  // elements: three fail even though the one left out is optional, and five fail although extra
  // object members are ignored. The u8 limit holds in both forms, with 256 as the first refused
  // value. A null is refused where a string is required.
  const struct {
    const char* json;
    const char* error;
  } failures[] = {
      {R"({"payloadHex":""})", "missing field `commandType`"},
      {R"({"commandType":"cbor"})", "missing field `payloadHex`"},
      {R"({"commandType":"cbor","payloadHex":"","cmdCode":300})", "invalid value: integer `300`, expected u8"},
      {R"({"commandType":5,"payloadHex":""})", "invalid type: integer `5`, expected a string"},
      {R"("cbor")", "invalid type: string \"cbor\", expected struct CtapCommandRequest"},
      {R"(["cbor", null, "04"])", "invalid length 3, expected struct CtapCommandRequest with 4 elements"},
      {R"(["cbor", null, "04", 1, 2])", "invalid length 5, expected struct CtapCommandRequest with 4 elements"},
      {R"([null, null, "04", null])", "invalid type: null, expected a string"},
      {R"(["raw", 256, "04", null])", "invalid value: integer `256`, expected u8"},
  };
  for (const auto& f : failures) {
    // The input has to be valid JSON, since parsing happens before the reader is called; the
    // failures under test are about shape and range, not syntax.
    auto read = read_ctap_command_request(Json::parse(f.json));
    ASSERT_FALSE(read) << f.json;
    EXPECT_EQ(read.error(), f.error);
  }
}

TEST(RequestReaders, PlaygroundRequests) {
  auto reg = read_playground_register_request(Json::parse(
      R"({"userName":" alice ","userVerification":"preferred","residentKey":"required","attestation":"none",
          "algorithms":["es256","eddsa"],"pin":null})"));
  ASSERT_TRUE(reg) << reg.error();
  // The surrounding spaces survive, so any trimming of the name has to happen after the reader.
  EXPECT_EQ(reg->user_name, " alice ");
  EXPECT_EQ(reg->algorithms, (std::vector<std::string>{"es256", "eddsa"}));
  // An absent list reads as an empty one instead of failing, and a null PIN reads as no PIN.
  EXPECT_TRUE(reg->exclude_credentials.empty());
  EXPECT_FALSE(reg->pin);
  // The first missing required member found is the one reported, so this text also fixes that
  // userVerification is looked at before any other required member that is absent here.
  EXPECT_EQ(read_playground_register_request(Json::parse(R"({"userName":"a"})")).error(),
            "missing field `userVerification`");

  auto auth = read_playground_authenticate_request(Json::parse(
      R"({"allowCredentials":[{"credentialId":"ab"}],"userVerification":"required","pin":"1234",
          "knownCredentials":[{"credentialId":"ab","publicKey":"04","publicKeyAlg":-7}]})"));
  ASSERT_TRUE(auth) << auth.error();
  ASSERT_EQ(auth->allow_credentials.size(), 1u);
  // The algorithm identifier is negative, so the field must be signed and must not be narrowed to
  // an unsigned type.
  EXPECT_EQ(auth->known_credentials.at(0).public_key_alg, -7);
  EXPECT_EQ(auth->pin, "1234");
  // A failure inside a list element comes out with the element's own text; neither the list's name
  // nor the index is added.
  EXPECT_EQ(read_playground_authenticate_request(
                Json::parse(R"({"allowCredentials":[],"userVerification":"x","knownCredentials":[{"credentialId":"ab"}]})"))
                .error(),
            "missing field `publicKey`");
  // An empty object is not accepted in place of an empty list, although both hold nothing.
  EXPECT_EQ(read_playground_authenticate_request(
                Json::parse(R"({"allowCredentials":{},"userVerification":"x","knownCredentials":[]})"))
                .error(),
            "invalid type: map, expected a sequence");

  // Only the shape is checked here: "x" passes as userVerification because the reader takes any
  // string. An absent residentKey stays distinguishable from a given one.
  auto check = read_playground_pin_check_request(Json::parse(R"({"operation":"register","userVerification":"x"})"));
  ASSERT_TRUE(check) << check.error();
  EXPECT_FALSE(check->resident_key);
  EXPECT_EQ(read_playground_pin_check_request(Json::parse(R"({"operation":"register"})")).error(),
            "missing field `userVerification`");
}

}  // namespace
}  // namespace qxv_fido_core
