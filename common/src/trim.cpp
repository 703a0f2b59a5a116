/*
 * Cuts Unicode white space from both ends of a UTF-8 text and returns a view into the caller's
 * bytes, so the result lives only as long as they do. The front is decoded forwards, one character
 * at a time; the back is found by stepping over continuation bytes to a lead byte and decoding
 * from there. Malformed bytes count as text and stop the trimming.
 */
#include "corvyn/trim.h"

#include <cstddef>

namespace corvyn {
namespace {

// Above U+10FFFF, so no real code point equals it.
constexpr char32_t kNotWhiteSpace = 0xFFFFFFFF;

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Every White_Space code point is at most three bytes long in UTF-8, so longer sequences need not be
// decoded. Returns the code point starting at `pos` and its length, or kNotWhiteSpace.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  unsigned char b0 = byte_at(text, pos);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && pos + 1 < text.size() && is_continuation(byte_at(text, pos + 1))) {
    length = 2;
    char32_t cp = static_cast<char32_t>((b0 & 0x1F) << 6 | (byte_at(text, pos + 1) & 0x3F));
    // Overlong forms are refused: C0 A0 would otherwise decode to 0x20 and be cut as a space.
    return cp >= 0x80 ? cp : kNotWhiteSpace;
  }
  if ((b0 & 0xF0) == 0xE0 && pos + 2 < text.size() && is_continuation(byte_at(text, pos + 1)) &&
      is_continuation(byte_at(text, pos + 2))) {
    length = 3;
    char32_t cp = static_cast<char32_t>((b0 & 0x0F) << 12 | (byte_at(text, pos + 1) & 0x3F) << 6 |
                                        (byte_at(text, pos + 2) & 0x3F));
    return cp >= 0x800 ? cp : kNotWhiteSpace;
  }
  return kNotWhiteSpace;
}

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_ending_at(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    std::size_t start = end - length;
    if (is_continuation(byte_at(text, start))) continue;
    std::size_t decoded = 0;
    char32_t cp = decode_at(text, start, decoded);
    // The character must finish exactly at end: for C2 A0 the lead byte is found at length 2 and
    // decodes to two bytes, while a letter followed by a stray A0 decodes to one byte and gives 0.
    return decoded == length && is_unicode_white_space(cp) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::string_view rest = text.substr(begin);
  std::size_t end = rest.size();
  while (end > 0) {
    std::size_t length = white_space_ending_at(rest, end);
    if (length == 0) break;
    end -= length;
  }
  return rest.substr(0, end);
}

}  // namespace corvyn
