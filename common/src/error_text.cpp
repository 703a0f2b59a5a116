/*
 * Joins error parts with colons and reads a leading code back out of such text. A code ends at the
 * first colon, so both the coded and the record form give it back.
 */
#include "corvyn/error_text.h"

#include <fmt/format.h>

namespace corvyn {
namespace {

bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::string coded_error(std::string_view code, std::string_view message) {
  return fmt::format("{}: {}", code, message);
}

std::string detailed_error(std::string_view message, std::string_view detail) {
  return fmt::format("{}: {}", message, detail);
}

std::string record_error(std::string_view code, std::string_view record_id, std::string_view message) {
  return fmt::format("{}:{}: {}", code, record_id, message);
}

// "E_IO: disk" yields "E_IO", while "Error: disk" yields nothing because of its lowercase letters.
// The result is a view into text.
std::optional<std::string_view> error_code(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view code = text.substr(0, colon);
  if (code.front() < 'A' || code.front() > 'Z') return std::nullopt;
  for (char c : code)
    if (!is_code_char(c)) return std::nullopt;
  return code;
}

}  // namespace corvyn
