#include "fido/hex_id.h"

#include <fmt/format.h>

namespace qxv_fido_core::fido {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte as a quoted character: the byte read as a code point (so a byte of a multi-byte
// UTF-8 sequence shows as its Latin-1 character), with quotes, backslashes and control characters escaped.
std::string quoted_byte(unsigned char byte) {
  switch (byte) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\0': return "'\\0'";
    default: break;
  }
  if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xAD) return fmt::format("'\\u{{{:x}}}'", byte);
  std::string utf8;
  if (byte < 0x80) {
    utf8.push_back(static_cast<char>(byte));
  } else {
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  return "'" + utf8 + "'";
}

}  // namespace

corvyn::Result<Bytes> hex_decode_id(std::string_view text) {
  if (text.size() % 2 != 0) return corvyn::make_error("OddLength");
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    if (high < 0) {
      return corvyn::make_error(
          fmt::format("InvalidHexCharacter {{ c: {}, index: {} }}", quoted_byte(static_cast<unsigned char>(text[i])), i));
    }
    const int low = digit_value(text[i + 1]);
    if (low < 0) {
      return corvyn::make_error(fmt::format("InvalidHexCharacter {{ c: {}, index: {} }}",
                                            quoted_byte(static_cast<unsigned char>(text[i + 1])), i + 1));
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace qxv_fido_core::fido
