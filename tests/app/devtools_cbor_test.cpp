// The data converter's CBOR and JSON conversions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "corvyn/hex.h"
#include "devtools/cbor_convert.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

using corvyn::Json;

Json load(const std::string& relative) {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  return Json::parse(in);
}

// Objects compared whatever the member order (the order itself is checked on its own below).
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

std::string encode_hex(const std::string& json) {
  auto encoded = json_text_to_cbor(json, std::nullopt);
  EXPECT_TRUE(encoded.ok()) << json << ": " << (encoded.ok() ? "" : encoded.error());
  return encoded.ok() ? *encoded : std::string();
}

Json decode_hex(const std::string& hex) {
  auto decoded = decode_cbor_text(hex, std::nullopt, std::string("hex"));
  EXPECT_TRUE(decoded.ok()) << hex << ": " << (decoded.ok() ? "" : decoded.error());
  return decoded.ok() ? *decoded : Json();
}

TEST(DevCbor, EveryRfcExampleDecodesToItsJson) {
  const Json vectors = load("cbor/rfc8949-appendix-a.json");
  ASSERT_EQ(vectors.size(), 82u);
  // Where the JSON differs from the example's own value, or the example gives only diagnostic notation.
  const std::map<std::string, std::string> expected{
      {"c249010000000000000000", R"j({"_cborTag":2,"value":"010000000000000000"})j"},
      {"c349010000000000000000", R"j({"_cborTag":3,"value":"010000000000000000"})j"},
      {"3bffffffffffffffff", R"j("-18446744073709551616")j"},
      {"f97c00", "null"}, {"f97e00", "null"}, {"f9fc00", "null"},
      {"fa7f800000", "null"}, {"fa7fc00000", "null"}, {"faff800000", "null"},
      {"fb7ff0000000000000", "null"}, {"fb7ff8000000000000", "null"}, {"fbfff0000000000000", "null"},
      {"f7", "null"}, {"f0", "null"}, {"f818", "null"}, {"f8ff", "null"},
      {"c074323031332d30332d32315432303a30343a30305a", R"j({"_cborTag":0,"value":"2013-03-21T20:04:00Z"})j"},
      {"c11a514b67b0", R"j({"_cborTag":1,"value":1363896240})j"},
      {"c1fb41d452d9ec200000", R"j({"_cborTag":1,"value":1363896240.5})j"},
      {"d74401020304", R"j({"_cborTag":23,"value":"01020304"})j"},
      {"d818456449455446", R"j({"_cborTag":24,"value":"6449455446"})j"},
      {"d82076687474703a2f2f7777772e6578616d706c652e636f6d", R"j({"_cborTag":32,"value":"http://www.example.com"})j"},
      {"40", R"j("")j"},
      {"4401020304", R"j("01020304")j"},
      {"a201020304", R"j({"1":2,"3":4})j"},
      {"5f42010243030405ff", R"j("0102030405")j"},
  };
  std::set<std::string> used;
  for (const auto& vector : vectors) {
    const std::string hex = vector["hex"].get<std::string>();
    Json want;
    if (auto it = expected.find(hex); it != expected.end()) {
      want = Json::parse(it->second);
      used.insert(hex);
    } else {
      ASSERT_TRUE(vector.contains("decoded")) << hex << " needs an expected value";
      want = vector["decoded"];
    }
    EXPECT_EQ(unordered(decode_hex(hex)), unordered(want)) << hex;
  }
  EXPECT_EQ(used.size(), expected.size());
  // Negative zero keeps its sign.
  EXPECT_EQ(decode_hex("f98000").dump(), "-0.0");
}

TEST(DevCbor, JsonExpressibleRfcExamplesEncodeToTheirBytes) {
  // Integers beyond 64 bits are read from JSON as floats, so these have no JSON form of their own.
  const std::set<std::string> not_expressible{"c249010000000000000000", "c349010000000000000000",
                                              "3bffffffffffffffff"};
  int checked = 0;
  for (const auto& vector : load("cbor/rfc8949-appendix-a.json")) {
    const std::string hex = vector["hex"].get<std::string>();
    if (!vector["roundtrip"].get<bool>() || !vector.contains("decoded") || not_expressible.contains(hex)) continue;
    EXPECT_EQ(encode_hex(vector["decoded"].dump()), hex) << vector["decoded"].dump();
    ++checked;
  }
  EXPECT_EQ(checked, 46);
  EXPECT_EQ(encode_hex(R"j({"1": 2, "3": 4})j"), "a201020304");  // the example written with integer keys
}

TEST(DevCbor, ShortestFloatThatHoldsTheValue) {
  const struct {
    const char* json;
    const char* hex;
  } cases[] = {
      {"1.0", "f93c00"},           {"-0.0", "f98000"},         {"0.0", "f90000"},
      {"65504.0", "f97bff"},       {"65505.0", "fa477fe100"},  {"5.960464477539063e-08", "f90001"},
      {"6.103515625e-05", "f90400"},  // smallest normal half
      {"3.0517578125e-05", "f90200"},  // a subnormal half
      {"2.98023223876953125e-08", "fa33000000"},  // half of the smallest half
      {"100000.0", "fa47c35000"},  {"0.1", "fb3fb999999999999a"}, {"1e300", "fb7e37e43c8800759c"},
      {"1.5e1", "f94b80"},         {"-4.1", "fbc010666666666666"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_hex(c.json), c.hex) << c.json;
}

TEST(DevCbor, MemberNamesBecomeIntegerKeysOnlyWhenTheirFirstPieceIsADecimal) {
  const struct {
    const char* name;
    std::optional<std::int64_t> key;
  } cases[] = {
      {"1", 1},          {"01 (versions)", 1}, {"10 (maxRPIDsForMinPINLength)", 10},
      {"0a (algorithms)", std::nullopt},       {"-1", -1}, {"+5", 5}, {"-", std::nullopt},
      {"+", std::nullopt}, {"", std::nullopt},  {"1.5", std::nullopt}, {"  7\tseven", 7},
      {"\u30003", 3},  // an ideographic space is white space too
      {"9223372036854775807", INT64_MAX},      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},   {"-9223372036854775809", std::nullopt},
      {"x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(integer_key(c.name), c.key) << c.name;
}

TEST(DevCbor, EncodingEdgeCases) {
  const struct {
    const char* json;
    const char* hex;
  } cases[] = {
      // "01 (versions)" sorts before "1": two entries with key 1, "b" first.
      {R"j({"1": "a", "01 (versions)": "b"})j", "a2" "016162" "016161"},
      {R"j({"0a (algorithms)": [-7]})j", "a1" "6f3061202861 6c676f726974686d7329" "8126"},
      {R"j({"10 (maxRPIDsForMinPINLength)": 0})j", "a10a00"},
      {R"j({"2": 0, "10": 0})j", "a2" "0a00" "0200"},
      {R"j({"-1": true})j", "a120f5"},
      {R"j({"+5": 1})j", "a10501"},
      {R"j({"-": 1})j", "a1612d01"},
      {R"j({"a": 1, "a": 2})j", "a1616102"},  // the later value wins
      {"18446744073709551615", "1bffffffffffffffff"},
      {"18446744073709551616", "fa5f800000"},  // 2^64 as a float
      {"-9223372036854775808", "3b7fffffffffffffff"},
      {"[1, 24, 255, 256, 65535, 65536, 4294967295, 4294967296]",
       "88" "01" "1818" "18ff" "190100" "19ffff" "1a00010000" "1affffffff" "1b0000000100000000"},
      {R"j("ü")j", "62c3bc"},
      {"  null  ", "f6"},
  };
  for (const auto& c : cases) {
    std::string want = c.hex;
    std::erase(want, ' ');
    EXPECT_EQ(encode_hex(c.json), want) << c.json;
  }
  EXPECT_EQ(*json_text_to_cbor(R"j({"1":2})j", std::string("base64")), "oQEC");
  EXPECT_EQ(*json_text_to_cbor(R"j({"1":2})j", std::string("Base64")), "a10102");  // case-sensitive: hex
  for (const char* bad : {"", "{", "[1,]", "1 2", "{\"a\":1}x"}) {
    auto refused = json_text_to_cbor(bad, std::nullopt);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_TRUE(refused.error().starts_with("JSON のパースに失敗しました: ")) << refused.error();
  }
}

TEST(DevCbor, DecodingReadsHexOrBase64AsToldOrDetected) {
  using Opt = std::optional<std::string>;
  const Opt none;
  const struct {
    Opt input;
    Opt hex;
    Opt format;
    const char* result;  // JSON, or the error text
    bool ok;
  } cases[] = {
      {"a1 01 02", none, none, R"j({"1":2})j", true},
      {"a1:01:02", none, none, R"j({"1":2})j", true},
      {" A1 0102\n", none, none, R"j({"1":2})j", true},
      {"oQEC", none, none, R"j({"1":2})j", true},               // Base64 of a1 01 02
      {"oQEC", none, Opt("hex"), "16進数文字列の解析に失敗しました: ", false},
      {"a1010200", none, Opt("base64"), "CBOR のデコードに失敗しました: ", false},  // read as Base64 characters
      {"A_AA", none, none, "3", true},                        // URL-safe alphabet: 03 f0 00
      {"oQE", none, none, "16進数文字列の解析に失敗しました: ", false},  // Base64 reads a1 01, cut short; hex fails
      {"gwECAw", none, Opt("base64"), "[1,2,3]", true},       // unpadded
      {"gwECAw=", none, Opt("base64"), "[1,2,3]", true},      // padding short by one
      {"::", none, none, "入力データが空です", false},
      {"  ", none, none, "入力データが空です", false},
      {"", Opt("a0"), none, "入力データが空です", false},      // input wins when present
      {none, Opt("a0"), none, "{}", true},
      {none, none, none, "入力データが空です", false},
      {"0000", none, none, "0", true},                         // bytes after the first item are ignored
      {"f97e00", none, none, "null", true},
      {"420102", none, none, R"j("0102")j", true},
      {"c100", none, none, R"j({"_cborTag":1,"value":0})j", true},
      {"a2" "0a00" "0200", none, none, R"j({"10":0,"2":0})j", true},
      {"a2" "01" "6161" "01" "6162", none, none, R"j({"1":"b"})j", true},  // a later equal key replaces
      {"62c328", none, Opt("hex"), "CBOR のデコードに失敗しました: ", false},  // text that is not UTF-8
      {"9b00000000ffffffff", none, Opt("hex"), "CBOR のデコードに失敗しました: ", false},  // claims 4 G elements
      {"zz", none, Opt("hex"), "16進数文字列の解析に失敗しました: ", false},
      {"a:b", none, Opt("base64"), "有効な Base64 または Base64URL 文字列ではありません", false},
      {"0x04", none, none, "16進数文字列の解析に失敗しました: ", false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_cbor_text(c.input, c.hex, c.format);
    const std::string label = c.input.value_or("(none)") + " / " + c.hex.value_or("(none)");
    ASSERT_EQ(decoded.ok(), c.ok) << label << ": " << (decoded.ok() ? decoded->dump() : decoded.error());
    if (c.ok) {
      EXPECT_EQ(decoded->dump(), c.result) << label;
    } else if (std::string(c.result).ends_with(": ")) {
      EXPECT_TRUE(decoded.error().starts_with(c.result)) << label << ": " << decoded.error();
    } else {
      EXPECT_EQ(decoded.error(), c.result) << label;
    }
  }
}

TEST(DevCbor, HexThatIsAlsoBase64IsReadAsBase64WhenOnlyThatDecodes) {
  // As hex, af 00 is a map of 15 entries cut short; as Base64, "AF00" is 00 5d 34: the integer 0 and two
  // ignored bytes.
  auto decoded = decode_cbor_text(std::string("AF00"), std::nullopt, std::nullopt);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->dump(), "0");
  // Told to read hex, the same text fails with the hexadecimal reading's error.
  auto as_hex = decode_cbor_text(std::string("AF00"), std::nullopt, std::string("hex"));
  ASSERT_FALSE(as_hex.ok());
  EXPECT_TRUE(as_hex.error().starts_with("CBOR のデコードに失敗しました: ")) << as_hex.error();
}

TEST(DevCbor, NestingBeyondTwoHundredFiftySixLevelsIsRefused) {
  std::string deep(300 * 2, '8');
  for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = '1';  // 81 81 ... : arrays of one
  deep += "00";
  auto refused = decode_cbor_text(deep, std::nullopt, std::string("hex"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("CBOR のデコードに失敗しました: ")) << refused.error();

  std::string fits(200 * 2, '8');
  for (std::size_t i = 1; i < fits.size(); i += 2) fits[i] = '1';
  fits += "00";
  EXPECT_TRUE(decode_cbor_text(fits, std::nullopt, std::string("hex")).ok());
}

// A paste nested past the reader's 256 levels is refused while it is read: the encoder recurses per level.
TEST(DevCbor, JsonNestedPastTwoHundredFiftySixLevelsIsRefusedAsUnparsable) {
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  std::string fits;
  for (int i = 0; i < 255; ++i) fits += "81";  // arrays of one around the empty array
  EXPECT_EQ(encode_hex(arrays(256)), fits + "80");
  for (const std::string& deep : {arrays(257), arrays(100'000), objects(100'000)}) {
    auto refused = json_text_to_cbor(deep, std::nullopt);
    ASSERT_FALSE(refused.ok()) << deep.size();
    EXPECT_TRUE(refused.error().starts_with("JSON のパースに失敗しました: JSON nested deeper than 256 levels at "))
        << refused.error();
  }
}

// A map key that is not an integer, byte string or text is named by its CBOR diagnostic notation; the text is
// the member name exactly, and two keys of one text are one member.
TEST(DevCbor, KeysOfOtherKindsAreNamedInDiagnosticNotation) {
  const struct {
    const char* key_hex;
    const char* name;
  } cases[] = {
      {"83" "01" "6161" "420102", R"([1, "a", h'0102'])"},
      {"a2" "01" "82f5f6" "20" "a0", "{1: [true, null], -1: {}}"},  // members in the order written
      {"c102", "1(2)"},
      {"d8188120", "24([-1])"},
      {"f4", "false"}, {"f5", "true"}, {"f6", "null"}, {"f7", "undefined"}, {"f0", "simple(16)"},
      {"f93e00", "1.5"}, {"fb7e37e43c8800759c", "1e+300"}, {"fa47c35000", "100000.0"},
      {"f97e00", "NaN"}, {"f97c00", "NaN"},  // non-finite floats
      {"9f0102ff", "[1, 2]"}, {"bf0102ff", "{1: 2}"},  // indefinite lengths
      {"81" "7f616161626163ff", R"(["abc"])"},       // an indefinite text
      {"81" "5f4101420203ff", "[h'010203']"},        // an indefinite byte string
      {"81" "62" "2262", R"([""b"])"},               // text as it is, quotes and all
      {"80", "[]"},
      {"81" "3bffffffffffffffff", "[-18446744073709551616]"},
      {"818181818100", "[[[[[0]]]]]"},
  };
  for (const auto& c : cases) {
    const std::string hex = std::string("a1") + c.key_hex + "00";
    const Json decoded = decode_hex(hex);
    ASSERT_TRUE(decoded.is_object() && decoded.size() == 1) << hex << ": " << decoded.dump();
    EXPECT_EQ(decoded.begin().key(), c.name) << hex;
  }
  // Keys of one text are one member, the later value kept, whatever kind each key was written as.
  EXPECT_EQ(decode_hex("a3" "8101" "01" "63" "5b315d" "02" "8101" "03").dump(), R"j({"[1]":3})j");
  // Text inside such a key that is not UTF-8 is refused like any other.
  auto refused = decode_cbor_text(std::string("a1" "81" "62c328" "00"), std::nullopt, std::string("hex"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("CBOR のデコードに失敗しました: ")) << refused.error();
}

}  // namespace
}  // namespace corvyn_key_manager_lib::devtools
