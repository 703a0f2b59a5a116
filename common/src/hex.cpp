/*
 * Converts bytes to lowercase hexadecimal text and back, and compares two hexadecimal texts
 * without regard to letter case. Decoding accepts both cases.
 */
#include "corvyn/hex.h"

#include <fmt/format.h>

namespace corvyn {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // Characters are checked before the length, so "abz" reports position 2 and not its odd size.
  // The decoding loop below relies on this check, since it does not test for -1 again.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (hex_digit_value(text[i]) < 0)
      return make_error(fmt::format("invalid hexadecimal character at position {}", i));
  if (text.size() % 2 != 0)
    return make_error(fmt::format("hexadecimal text has an odd number of digits ({})", text.size()));
  std::vector<std::uint8_t> bytes(text.size() / 2);
  // Two digits make one byte, high half first: "4b" is 4 * 16 + 11 = 75.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(hex_digit_value(text[2 * i]) << 4 | hex_digit_value(text[2 * i + 1]));
  return bytes;
}

bool hex_equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // ASCII capitals lie 32 below their small letters; other characters compare unchanged.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace corvyn
