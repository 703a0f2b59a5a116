#pragma once
// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. The JSON writer
// refuses anything else, so text from outside is checked before it becomes a JSON string.
#include <string>
#include <string_view>

namespace corvyn {

bool is_utf8(std::string_view text);

// The Unicode scalar values of the text; each byte that does not start a well-formed sequence reads as U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// The text with each byte that does not start a well-formed sequence replaced by U+FFFD (as
// utf8_code_points reads it), so text from outside can be written where only UTF-8 may go.
std::string utf8_lossy(std::string_view text);

}  // namespace corvyn
