#pragma once
// Hexadecimal text of byte strings: written in lower case without separators; read strictly (an even
// number of digits of either case, nothing else, not even white space).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"

namespace corvyn {

std::string hex_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);
// Whether two texts are equal when ASCII letters are compared without case (ids written in either case).
bool hex_equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace corvyn
