/*
 * Builds the failure texts and the basic readers that the templates in the header are combined
 * with. An object reader carries its first failure along, so a caller can read all fields in a row
 * and check once at the end.
 */
#include "json_read.h"

#include <fmt/format.h>

namespace corvyn_key_manager_lib::json_read {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the control
  // character test; they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      // Keeps a whole float distinct from an integer: 5.0 formats as "5" and becomes "5.0". An
      // exponent, "nan" or "inf" already contains one of the searched characters.
      if (number.find_first_of(".eEna") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected(value), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

corvyn::Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return corvyn::make_error(invalid_type(value, "a string"));
  return value.get<std::string>();
}

corvyn::Result<bool> read_flag(const Json& value) {
  if (!value.is_boolean()) return corvyn::make_error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

corvyn::Result<std::vector<std::string>> read_text_list(const Json& value) { return read_list(value, read_text); }

// Keeps a reference, so `value` must outlive the reader. A value that is not an object is recorded
// as the failure at once, which makes each later lookup return null.
ObjectReader::ObjectReader(const Json& value, std::string_view record) : value_(value) {
  if (!value.is_object()) error_ = invalid_type(value, record);
}

const Json* ObjectReader::find(std::string_view name) {
  if (error_) return nullptr;
  auto it = value_.find(name);
  return it == value_.end() ? nullptr : &*it;
}

// Keeping the first text matters because required() also reports a missing field when find()
// returned null over an earlier failure; that follow-up must not hide the cause.
void ObjectReader::fail(std::string text) {
  if (!error_) error_ = std::move(text);
}

}  // namespace corvyn_key_manager_lib::json_read
