/*
 * Cleans up and decodes hex text typed or pasted as an identifier. strip_hex_input removes colons
 * and Unicode white space; hex_decode_id accepts nothing but digit pairs, so text with separators
 * has to go through the first before the second. Errors name the offending byte and its index in
 * the text that was passed to the decoder, not in the text before stripping.
 */
#include "model/hex_id.h"

#include <fmt/format.h>

#include <optional>

#include "corvyn/trim.h"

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
    // Two-byte UTF-8 for 0x80 to 0xFF: byte 0xE3 becomes C3 A3, shown as 'ã'.
    utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  return "'" + utf8 + "'";
}

// The code point of the well-formed UTF-8 sequence at `pos` and its length, or nothing (length 1).
std::optional<char32_t> code_point_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as a
  // stray continuation byte.
  length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    length = 1;
    return std::nullopt;
  }
  char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) {
      length = 1;
      return std::nullopt;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  return cp;
}

}  // namespace

std::string strip_hex_input(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    const auto cp = code_point_at(text, pos, length);
    // Bytes that do not decode are kept, so that hex_decode_id reports them instead of their
    // vanishing here.
    if (!cp || (*cp != U':' && !corvyn::is_unicode_white_space(*cp))) kept.append(text.substr(pos, length));
    pos += length;
  }
  return kept;
}

// The length is checked first, so text[i + 1] always exists. "A5" gives 10 << 4 | 5 = 0xA5; "0g"
// fails at index 1.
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
