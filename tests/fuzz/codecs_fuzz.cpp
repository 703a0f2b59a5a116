// Base64, Base64url and hex on any text: no crash, and whatever decodes encodes back to a text that decodes to
// the same bytes; any bytes survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "corvyn/base64.h"
#include "corvyn/hex.h"

namespace {

template <class Decode, class Encode>
void check(std::string_view text, std::span<const std::uint8_t> bytes, Decode decode, Encode encode) {
  if (auto decoded = decode(text); decoded.ok()) {
    auto again = decode(encode(*decoded));
    if (!again.ok() || *again != *decoded) std::abort();
  }
  auto round = decode(encode(bytes));
  if (!round.ok() || !std::equal(round->begin(), round->end(), bytes.begin(), bytes.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  check(text, bytes, corvyn::base64_decode, corvyn::base64_encode);
  check(text, bytes, corvyn::base64url_decode, corvyn::base64url_encode);
  check(text, bytes, corvyn::hex_decode, corvyn::hex_encode);
  return 0;
}
