// The bounds walk every CBOR reader runs before libcbor: hostile claims and nesting refused without
// reading further, well-formed items (the RFC's examples, replies recorded from real keys) measured exactly.
#include "corvyn/cbor_bounds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "corvyn/json.h"

namespace corvyn {
namespace {

// Takes two digits per step, so "8301" gives the bytes 0x83 and 0x01. The test i + 1 < size()
// skips a leftover last digit and stays correct for an empty string, where size() - 1 would wrap
// around.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Repeats the hex text, not bytes: "81" taken 65 times and followed by "00" is 65 one-element
// arrays, one inside the other, around the integer 0.
std::string repeated(const std::string& hex, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += hex;
  return out;
}

// EXPECT lets the function go on after a failed open. The parse of the unreadable stream then
// throws, with the file's name already reported.
Json load(const std::string& relative) {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  return Json::parse(in);
}

TEST(CborBounds, EveryExampleOfTheRfcIsMeasuredToItsLastByte) {
  const Json vectors = load("cbor/rfc8949-appendix-a.json");
  // Without a lower bound on the count, an empty vector file would let the loop below pass without
  // checking an item.
  ASSERT_GT(vectors.size(), 80u);
  for (const auto& vector : vectors) {
    const auto bytes = bytes_of(vector["hex"].get<std::string>());
    auto length = check_cbor_bounds(bytes, kKeyReplyCborDepth);
    ASSERT_TRUE(length.ok()) << vector["hex"] << ": " << length.error();
    EXPECT_EQ(*length, bytes.size()) << vector["hex"];
    // Cut anywhere, the same item is refused.
    if (bytes.size() > 1) {
      // One-byte items are left out because cutting them leaves an empty input, which has its own
      // case among the malformed items.
      EXPECT_FALSE(check_cbor_bounds(std::span(bytes).first(bytes.size() - 1), kKeyReplyCborDepth).ok())
          << vector["hex"];
    }
  }
}

TEST(CborBounds, RepliesRecordedFromRealKeysPass) {
  const Json wiredata = load("ctaphid/libfido2-wiredata.json");
  int checked = 0;
  for (const char* name : {"WIREDATA_CTAP_CBOR_INFO", "WIREDATA_CTAP_CBOR_AUTHKEY", "WIREDATA_CTAP_CBOR_PINTOKEN",
                           "WIREDATA_CTAP_CBOR_RETRIES", "WIREDATA_CTAP_CBOR_ASSERT", "WIREDATA_CTAP_CBOR_CRED",
                           "WIREDATA_CTAP_CBOR_CREDMAN_META", "WIREDATA_CTAP_CBOR_CREDMAN_RPLIST",
                           "WIREDATA_CTAP_CBOR_CREDMAN_RKLIST", "WIREDATA_CTAP_CBOR_BIO_INFO",
                           "WIREDATA_CTAP_CBOR_BIO_ENUM", "WIREDATA_CTAP_CBOR_LARGEBLOB_GET_ARRAY"}) {
    SCOPED_TRACE(name);
    const auto& frames = wiredata["sequences"][name]["frames"];
    // Initialisation packet: CID, command, BCNT, 57 bytes; continuations: CID, SEQ, 59 bytes.
    auto first = bytes_of(frames[0].get<std::string>());
    // The four CID bytes and the command fill indexes 0 to 4, so the big-endian length sits at 5
    // and 6: 0x01 0x02 means 258. Widening the high byte first keeps the shift in std::size_t.
    const std::size_t bcnt = std::size_t{first[5]} << 8 | first[6];
    std::vector<std::uint8_t> payload(first.begin() + 7, first.end());
    for (std::size_t i = 1; i < frames.size(); ++i) {
      auto next = bytes_of(frames[i].get<std::string>());
      payload.insert(payload.end(), next.begin() + 5, next.end());
    }
    // The last packet is padded to its full size. Cutting to BCNT drops that padding, which would
    // otherwise make the body longer than the one item measured in it.
    payload.resize(bcnt);
    // The reply starts with the CTAP status byte, 0x00 for success. The CBOR item begins after it,
    // hence subspan(1) below.
    ASSERT_EQ(payload[0], 0x00);
    const std::span body = std::span(payload).subspan(1);
    auto length = check_cbor_bounds(body, kKeyReplyCborDepth);
    ASSERT_TRUE(length.ok()) << length.error();
    EXPECT_EQ(*length, body.size());
    ++checked;
  }
  // Ties the list of names to its expected size, so a recording dropped from the list is noticed.
  EXPECT_EQ(checked, 12);
}

TEST(CborBounds, HostileOrMalformedItemsAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::string hex;
    const char* reason;
  };
  // Each claim is weighed against the bytes really left. In "a2019a0fffffff" the outer map is
  // plausible, but the value of key 1 is an array header claiming 0x0fffffff elements with nothing
  // behind it. In "a3010203" three entries need at least six bytes and only three follow, so
  // counting one byte per entry would wrongly let it through.
  const std::vector<Case> cases = {
      {"getInfo whose member claims 2^28 elements", "a2019a0fffffff", "claims 268435455 elements"},
      {"array of 2^30 elements", "9a40000000", "claims 1073741824 elements"},
      {"array of 2^32 elements", "9b0000000100000000", "claims 4294967296 elements"},
      {"array of 2^64-1 elements", "9bffffffffffffffff", "claims 18446744073709551615 elements"},
      {"array one element short", "830102", "claims 3 elements, 2 bytes left"},
      {"map of 2^28 entries", "ba0fffffff", "claims 268435455 entries"},
      {"map of 2^63 entries", "bb8000000000000000", "claims 9223372036854775808 entries"},
      {"map whose entries need twice its bytes", "a3010203", "claims 3 entries"},
      {"byte string of 2 GiB", "5a7fffffff00", "claims 2147483647 bytes"},
      {"text string of 2^64-1 bytes", "7bffffffffffffffff", "claims 18446744073709551615 bytes"},
      {"arrays 65 deep", repeated("81", 65) + "00", "deeper than 64"},
      {"tags 65 deep", repeated("c6", 65) + "00", "deeper than 64"},
      {"indefinite arrays 65 deep", repeated("9f", 65) + "00" + repeated("ff", 65), "deeper than 64"},
      {"indefinite array without its break", "9f0102", "cut short"},
      {"indefinite map with a key and no value", "bf01ff", "unexpected CBOR break"},
      {"indefinite byte string with a text chunk", "5f6161ff", "chunk"},
      {"indefinite string inside an indefinite string", "5f5fffff", "chunk"},
      {"indefinite byte string chunk claiming 2^32 bytes", "5f5b0000000100000000ff", "claims 4294967296 bytes"},
      {"break outside an indefinite item", "ff", "unexpected CBOR break"},
      {"break inside a definite array", "8201ff", "unexpected CBOR break"},
      {"reserved additional information", "1c", "malformed CBOR header 0x1c"},
      {"indefinite integer", "3f", "malformed CBOR header 0x3f"},
      {"nothing at all", "", "cut short"},
      {"64-bit argument cut short", "1b000000", "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = bytes_of(c.hex);
    auto length = check_cbor_bounds(bytes, kKeyReplyCborDepth);
    ASSERT_FALSE(length.ok());
    // The reason only has to occur somewhere in the message, so the wording around it may change
    // without breaking the cases.
    EXPECT_NE(length.error().find(c.reason), std::string::npos) << length.error();
  }
}

TEST(CborBounds, DepthIsTheCallersAndTrailingBytesAreNotPartOfTheItem) {
  struct Case {
    std::string hex;
    std::size_t max_depth;
    bool ok;
    // Compared only when ok is true; refused cases carry 0 as a filler.
    std::size_t length;
  };
  // A level is used up by opening a container that has content. "818100" opens two arrays and
  // passes at depth 2, "81818100" opens a third and fails, and a plain integer passes at depth 0.
  // The length stops at the end of the first item: a2 01 02 03 04 is five bytes, whatever follows.
  const std::vector<Case> cases = {
      {repeated("81", 64) + "00", kKeyReplyCborDepth, true, 65},
      {"818100", 2, true, 3},
      {"81818100", 2, false, 0},
      {"c1c100", 2, true, 3},
      {"a1a10101a10101", 1, false, 0},  // a map as a key counts as a level too
      {"01", 0, true, 1},
      {"80", 0, true, 1},  // an empty array opens nothing
      {"8101", 0, false, 0},
      {"a20102030405", kKeyReplyCborDepth, true, 5},  // the item ends before the trailing 05
      {"9f0102ff0000", kKeyReplyCborDepth, true, 4},
      {"bf0102ff", kKeyReplyCborDepth, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex + " depth " + std::to_string(c.max_depth));
    auto length = check_cbor_bounds(bytes_of(c.hex), c.max_depth);
    // The message asks for the error text only when the result has failed.
    ASSERT_EQ(length.ok(), c.ok) << (length.ok() ? "" : length.error());
    if (c.ok) {
      EXPECT_EQ(*length, c.length);
    }
  }
}

}  // namespace
}  // namespace corvyn
