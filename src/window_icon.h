#pragma once
// The default window icon, src/icons/32x32.png, compiled in (generated source).
#include <span>

namespace corvyn_key_manager_lib {

std::span<const unsigned char> window_icon_png();

}  // namespace corvyn_key_manager_lib
