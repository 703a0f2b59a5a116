/*
 * Brings an AAGUID to lower case without dashes so that differently written forms compare equal;
 * empty or all-zero text gives no value.
 */
#include "qxv_fido_core/anchor.h"

namespace qxv_fido_core {

std::optional<std::string> normalize_aaguid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (out.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return out;
}

}  // namespace qxv_fido_core
