#pragma once
// Well-formed UTF-8 for the texts the uninstall scripts are built from.
#include <string>
#include <string_view>

namespace corvyn_key_manager_lib::uninstall {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view text);

// `text` with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace corvyn_key_manager_lib::uninstall
