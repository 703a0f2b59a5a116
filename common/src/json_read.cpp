/*
 * Reads parsed JSON values into C++ types and explains a mismatch in an error text naming what was
 * found and what was expected. The single-value readers check the JSON type before extracting, and
 * the optional ones turn null into an empty result. read_record applies a table of such readers to
 * an object's members. The secret readers follow the same path, but their errors name just the
 * kind of value, so the content does not reach a message.
 */
#include "corvyn/json_read.h"

#include <fmt/format.h>

#include <limits>

namespace corvyn {
namespace {

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // A whole number prints without a point, so 3.0 would read like the integer "3"; it becomes
  // "3.0". Exponents, "inf" and "nan" are recognised by their letters and left alone.
  if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
  return text;
}

std::string integer_text(const Json& value) {
  // Values above the signed 64-bit maximum are stored as unsigned and would come out negative if
  // read as signed.
  return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                    : std::to_string(value.get<std::int64_t>());
}

// Reads an integer of range [min, max]; `type_name` is how the reader names the target type ("u8").
template <class T>
Result<T> read_integer(const Json& value, std::string_view type_name) {
  // True for signed and unsigned storage but not for floats, so 1.0 is refused even though it is
  // whole.
  if (!value.is_number_integer()) return make_error(invalid_type(value, type_name));
  bool in_range = false;
  // The comparison follows how the value is stored, so nothing is narrowed before it is checked.
  // For a u8, 300 exceeds 255 and gives "invalid value: integer `300`, expected u8".
  if (value.is_number_unsigned()) {
    in_range = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      in_range = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    } else {
      // The sign must be tested before the cast: -1 would turn into the largest 64-bit value and
      // pass as a u64.
      in_range = v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
    }
  }
  if (!in_range) {
    return make_error(fmt::format("invalid value: integer `{}`, expected {}", integer_text(value), type_name));
  }
  return value.get<T>();
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string json_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", integer_text(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For the string abc read as a u8 this gives: invalid type: string "abc", expected u8.
std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(value), expected);
}

namespace {

// Same wording as json_unexpected but without the value, for errors about secrets.
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<std::string> read_secret_text(const Json& value) {
  // Must not use invalid_type here, since that would quote the rejected value in the error.
  if (!value.is_string()) return make_error(fmt::format("invalid type: {}, expected a string", json_kind(value)));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_secret_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_secret_text(value);
  if (!text) return make_error(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return make_error(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return make_error(text.error());
  return std::optional<std::string>(std::move(text).value());
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
  return read_list<std::string>(value, read_text);
}

Result<bool> read_flag(const Json& value) {
  if (!value.is_boolean()) return make_error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint8_t> read_u8(const Json& value) { return read_integer<std::uint8_t>(value, "u8"); }
Result<std::uint16_t> read_u16(const Json& value) { return read_integer<std::uint16_t>(value, "u16"); }
Result<std::uint32_t> read_u32(const Json& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }
Result<std::int32_t> read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }

// Members are handled in the object's order and stored as they are met, so a failure part way
// leaves the earlier fields already written. Members that match no entry are ignored.
Result<void> read_record(const Json& value, std::string_view record_name,
                                 const std::vector<FieldReader>& fields) {
  if (!value.is_object()) return make_error(invalid_type(value, fmt::format("struct {}", record_name)));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      // The store is not called, so the target keeps what it held. Null for a required field does
      // go to its store, which decides whether to accept it.
      if (member.is_null() && !fields[i].required) break;  // null: absent
      if (auto failure = fields[i].store(member)) return make_error(*failure);
      seen[i] = true;
      break;
    }
  }
  // Runs after all members are read, so a bad value is reported ahead of a missing field. The
  // first absent one in table order is named.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return make_error(fmt::format("missing field `{}`", fields[i].key));
  }
  return {};
}

}  // namespace corvyn
