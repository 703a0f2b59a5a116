/*
 * Checks and decodes UTF-8 through one strict sequence decoder, which the public functions step
 * along the text. The check stops at the first malformed byte; the two converters put U+FFFD in
 * its place and move on by a single byte, so decoding can resume at the next valid start.
 */
#include "corvyn/utf8.h"

#include <cstddef>

namespace corvyn {
namespace {

// The well-formed sequence at text[i]: its length and code point; length 0 when the bytes there are not one.
struct Sequence {
  std::size_t length = 0;
  char32_t code_point = 0;
};

Sequence sequence_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {1, b};
  std::size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t code_point = 0;
  // C0 and C1 could only begin overlong two-byte forms, so they fall through to the empty result.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    code_point = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    code_point = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    code_point = b & 0x07;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  // Must come before the reads below, which would otherwise run past the end on a sequence cut
  // short.
  if (i + len > text.size()) return {};
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    // E2 82 AC goes from 2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {len, code_point};
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = sequence_at(text, i);
    if (sequence.length == 0) return false;
    i += sequence.length;
  }
  return true;
}

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = sequence_at(text, i);
    if (sequence.length == 0) {
      // A cut-off E2 82 gives two replacement characters, one for each byte.
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(sequence.code_point);
      i += sequence.length;
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  // Only a first guess: each replaced byte grows to three.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = sequence_at(text, i);
    if (sequence.length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, sequence.length);
      i += sequence.length;
    }
  }
  return out;
}

}  // namespace corvyn
