#pragma once
// Trimming of UTF-8 text by the Unicode White_Space property: ASCII blanks and controls U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
#include <string_view>

namespace corvyn {

// True for the code points listed above.
bool is_unicode_white_space(char32_t code_point);

// `text` without the white space at both ends. Bytes that are not well-formed UTF-8 are never
// white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvyn
