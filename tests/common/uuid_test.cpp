/*
 * Generates random UUIDs singly and as one run of bytes, checks the version and variant bits in
 * each, and compares the text form with a fixed value and a pattern.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "corvyn/uuid.h"

namespace corvyn {
namespace {

TEST(Uuid, IsVersionFourWithTheRfc4122Variant) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    auto uuid = new_uuid_v4();
    ASSERT_TRUE(uuid.ok()) << uuid.error();
    EXPECT_EQ((*uuid)[6] >> 4, 4);
    // The variant is binary 10 in the top two bits, so the byte lies in 0x80 to 0xBF and its text
    // starts with 8, 9, a or b.
    EXPECT_EQ((*uuid)[8] >> 6, 2);
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, TextIsLowerCaseAndHyphenated) {
  Uuid fixed{0x12, 0x3E, 0x45, 0x67, 0xE8, 0x9B, 0x42, 0xD3, 0xA4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
  EXPECT_EQ(uuid_to_string(fixed), "123e4567-e89b-42d3-a456-426614174000");

  auto fresh = new_uuid_v4();
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::regex_match(uuid_to_string(*fresh),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(Uuid, BytesOfSeveralUuidsAreEachVersionFour) {
  auto bytes = new_uuid_bytes(3);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_EQ(bytes->size(), 48u);
  for (std::size_t i = 0; i < 48; i += 16) {
    EXPECT_EQ((*bytes)[i + 6] >> 4, 4);
    EXPECT_EQ((*bytes)[i + 8] >> 6, 2);
  }
  // Guards against one UUID being copied into several slots.
  EXPECT_FALSE(std::equal(bytes->begin(), bytes->begin() + 16, bytes->begin() + 16));
}

}  // namespace
}  // namespace corvyn
