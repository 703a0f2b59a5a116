/*
 * Splits and decodes the parts of a signed token and checks that text is well-formed UTF-8.
 * Decoding failures are reported through one shared error text, while the UTF-8 check just answers
 * yes or no.
 */
#include "mds/jws.h"

#include <fmt/format.h>

#include "corvyn/base64.h"

namespace corvyn_key_manager_lib::mds {

std::string mds_verification_error(std::string_view reason) {
  return fmt::format("MDS_INVALID: メタデータの検証に失敗しました ({})", reason);
}

corvyn::Result<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto bytes = corvyn::base64url_decode(text);
  if (!bytes) return corvyn::make_error(mds_verification_error("base64url の形式が正しくありません"));
  return std::move(*bytes);
}

std::vector<std::string_view> split_token(std::string_view token) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = token.find('.');
    // The parts are views into the caller's buffer, which must outlive them. Empty parts are kept:
    // "a..b" gives three, and an empty token gives one.
    parts.push_back(token.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    token.remove_prefix(dot + 1);
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogate halves and
    // codes above 0x10FFFF are refused too.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

}  // namespace corvyn_key_manager_lib::mds
