// The virtual key's CBOR codec against public vectors: RFC 8949 Appendix A, and the canonical replies
// real keys sent (libfido2's recorded wire data), which must re-encode byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "virtual_key/cbor.h"
#include "virtual_key/ctaphid.h"

namespace virtual_key {
namespace {

// Reads two digits at a time. A single digit left at the end is dropped, and an empty string gives
// an empty buffer.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Parsing runs with exceptions off, so bad JSON comes back as a discarded value instead of
// throwing.
nlohmann::json load(const std::string& relative) {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(CborTest, Rfc8949ExamplesWithinTheCtapSubsetRoundTrip) {
  auto vectors = load("cbor/rfc8949-appendix-a.json");
  int checked = 0;
  for (const auto& v : vectors) {
    Bytes encoded = from_hex(v["hex"].get<std::string>());
    auto decoded = decode_cbor(encoded);
    if (!decoded) continue;  // floats, tags, indefinite lengths: not used by CTAP
    // Vectors marked this way decode well but are not in the form an encoder would choose, so
    // comparing the bytes would fail.
    if (!v["roundtrip"].get<bool>()) continue;
    EXPECT_EQ(decoded->encode(), encoded) << v["hex"];
    // This test has to come first, because nlohmann's is_number_integer() is also true for
    // unsigned numbers. Values above the int64_t range, such as 18446744073709551615, would then
    // be read through as_int().
    if (v.contains("decoded") && v["decoded"].is_number_unsigned()) {
      EXPECT_EQ(decoded->raw_uint(), v["decoded"].get<std::uint64_t>()) << v["hex"];
    } else if (v.contains("decoded") && v["decoded"].is_number_integer()) {
      EXPECT_EQ(decoded->as_int(), v["decoded"].get<std::int64_t>()) << v["hex"];
    } else if (v.contains("decoded") && v["decoded"].is_string()) {
      EXPECT_EQ(decoded->as_text(), v["decoded"].get<std::string>()) << v["hex"];
    }
    ++checked;
  }
  // Vectors that fail to decode are skipped, so without this floor a decoder that refused
  // everything would pass.
  EXPECT_GE(checked, 35);
  // CBOR stores a negative number as -1 - n. With n = 2^64 - 1 this is -2^64, which no int64_t can
  // hold, hence the raw constructor.
  EXPECT_EQ(Cbor::negative_raw(0xFFFFFFFFFFFFFFFFull).encode(), from_hex("3bffffffffffffffff"));
}

// Among the inputs are a map cut off before its value (a101), a string longer than the data
// (7a00000010), a repeated key (a201010101), an indefinite length (9f) and a second item after the
// first (0102).
TEST(CborTest, MalformedInputIsRefused) {
  for (const char* hex : {"", "a1", "a101", "5801", "7a00000010", "a2010101ff", "a201010101", "9f", "0102"}) {
    EXPECT_FALSE(decode_cbor(from_hex(hex)).ok()) << hex;
  }
}

TEST(CborTest, RepliesRecordedFromRealKeysReencodeByteForByte) {
  auto wiredata = load("ctaphid/libfido2-wiredata.json");
  int checked = 0;
  for (const char* name : {"WIREDATA_CTAP_CBOR_INFO", "WIREDATA_CTAP_CBOR_AUTHKEY", "WIREDATA_CTAP_CBOR_PINTOKEN",
                           "WIREDATA_CTAP_CBOR_RETRIES", "WIREDATA_CTAP_CBOR_ASSERT", "WIREDATA_CTAP_CBOR_CRED",
                           "WIREDATA_CTAP_CBOR_CREDMAN_META", "WIREDATA_CTAP_CBOR_CREDMAN_RPLIST",
                           "WIREDATA_CTAP_CBOR_BIO_INFO", "WIREDATA_CTAP_CBOR_BIO_ENUM"}) {
    SCOPED_TRACE(name);
    const auto& frames = wiredata["sequences"][name]["frames"];
    ASSERT_FALSE(frames.empty());
    // begin() takes the first packet and add() the continuations. The loop ends as soon as the
    // status is no longer Incomplete, so a message that fits one packet never enters it.
    ctaphid::Assembler assembler;
    auto status = assembler.begin(from_hex(frames[0].get<std::string>()));
    for (std::size_t i = 1; i < frames.size() && status == ctaphid::Assembler::Status::Incomplete; ++i) {
      // One recording's continuation packets carry another CID; the framing is what matters here.
      status = assembler.add(from_hex(frames[i].get<std::string>()));
    }
    ASSERT_EQ(status, ctaphid::Assembler::Status::Complete);
    const Bytes& payload = assembler.payload();
    // The first payload byte is the CTAP status; the CBOR body starts after it.
    ASSERT_EQ(payload[0], 0x00);
    Bytes body(payload.begin() + 1, payload.end());
    auto decoded = decode_cbor(body);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Decoding alone could lose the order of keys or the width of a number; comparing the bytes
    // shows that both are kept.
    EXPECT_EQ(decoded->encode(), body);
    ++checked;
  }
  EXPECT_EQ(checked, 10);
}

TEST(CborTest, MapsEncodeInCanonicalKeyOrder) {
  // Keys are sorted by the length of their encoding, then byte by byte, whatever order they are
  // given in. Here that gives 03, 20 (-1), 1818 (24), "rk", "up" and "plat", so -1 comes before 24
  // because it takes one byte and not two.
  Cbor map = Cbor::map({{"up", true}, {"plat", false}, {3, 1}, {-1, 2}, {"rk", true}, {24, 0}});
  EXPECT_EQ(map.encode(), from_hex("a603012002181800627"
                              "26bf5627570f564706c6174f4"));
}

}  // namespace
}  // namespace virtual_key
