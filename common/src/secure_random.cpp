/*
 * Fills a caller's buffer from OpenSSL's random generator; on failure the whole buffer is zeroed,
 * so no partial output remains, and an error text is returned.
 */
#include "corvyn/secure_random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace corvyn {

Result<void> fill_secure_random(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return make_error(reason);
  }
  return {};
}

}  // namespace corvyn
