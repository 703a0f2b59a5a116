/*
 * Makes random version 4 UUIDs from OpenSSL's generator, singly or packed end to end, and formats
 * them as hyphenated text.
 */
#include "corvyn/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "corvyn/hex.h"

namespace corvyn {

Result<Uuid> new_uuid_v4() {
  Uuid uuid{};
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return make_error(fmt::format("secure random source failed: {}", reason));
  }
  // Keeps the low four random bits and forces the high four, so 0xAB becomes 0x4B.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);  // variant 10xx
  return uuid;
}

Result<std::vector<std::uint8_t>> new_uuid_bytes(int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    auto uuid = new_uuid_v4();
    // One failure discards the UUIDs already made; a count of zero or less gives an empty vector.
    if (!uuid) return make_error(uuid.error());
    bytes.insert(bytes.end(), uuid->begin(), uuid->end());
  }
  return bytes;
}

std::string uuid_to_string(const Uuid& uuid) {
  std::string hex = hex_encode(uuid);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

}  // namespace corvyn
