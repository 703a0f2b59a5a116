#pragma once
// Base64 (standard alphabet, "=" padding) and Base64url (URL-safe alphabet, no padding) of RFC 4648.
//
// Decoding is strict and accepts only the canonical text that the encoder would write:
// - no characters outside the alphabet (no white space, no line breaks);
// - Base64: the length is a multiple of four and padding is exactly what the length calls for;
// - Base64url: no "=" at all (JWS and JWT segments are unpadded), and a length that leaves one
//   character over in the last group is refused;
// - the unused low bits of the last character must be zero.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"

namespace corvyn {

std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace corvyn
