#pragma once
// Reading JSON values into typed fields with the JSON reader's failure texts, shared by the command
// arguments and the decoding of the core's replies:
//   "invalid type: integer `5`, expected a string"
//   "invalid value: integer `300`, expected u8"
//   "missing field `deviceCount`"
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::json_read {

using corvyn::Json;

// Text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// How a found value is named: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string unexpected(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view name);

// "u8", "u16", "u32", "u64", "i32", ...: how the reader names an integer type.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

corvyn::Result<std::string> read_text(const Json& value);
corvyn::Result<bool> read_flag(const Json& value);
corvyn::Result<std::vector<std::string>> read_text_list(const Json& value);

// An integer within the range of T; other numbers and other values fail.
template <class T>
corvyn::Result<T> read_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return corvyn::make_error(invalid_value(value, integer_name<T>()));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return corvyn::make_error(invalid_value(value, integer_name<T>()));
      if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
        return corvyn::make_error(invalid_value(value, integer_name<T>()));
    } else {
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
        return corvyn::make_error(invalid_value(value, integer_name<T>()));
    }
    return static_cast<T>(n);
  }
  return corvyn::make_error(invalid_type(value, integer_name<T>()));
}

// The members of one JSON object read by name. Members not asked for are ignored; the first failure is
// kept and every later read gives nothing.
class ObjectReader {
 public:
  // `record` names the record for the failure when the value is not an object ("struct DeviceInfoDto").
  ObjectReader(const Json& value, std::string_view record);

  template <class Read>
  auto required(std::string_view name, Read read) -> std::decay_t<decltype(*read(std::declval<const Json&>()))> {
    using T = std::decay_t<decltype(*read(std::declval<const Json&>()))>;
    const Json* member = find(name);
    if (!member) {
      fail(missing_field(name));
      return T{};
    }
    return take(read(*member));
  }

  // Absent or null reads as none.
  template <class Read>
  auto optional(std::string_view name, Read read)
      -> std::optional<std::decay_t<decltype(*read(std::declval<const Json&>()))>> {
    const Json* member = find(name);
    if (!member || member->is_null()) return std::nullopt;
    auto result = read(*member);
    if (!result.ok()) {
      fail(result.error());
      return std::nullopt;
    }
    return std::move(*result);
  }

  // The outcome: `value` when every read succeeded, else the first failure.
  template <class T>
  corvyn::Result<T> finish(T value) {
    if (error_) return corvyn::make_error(*error_);
    return value;
  }

 private:
  const Json* find(std::string_view name);
  void fail(std::string text);
  template <class T>
  T take(corvyn::Result<T> result) {
    if (!result.ok()) {
      fail(result.error());
      return T{};
    }
    return std::move(*result);
  }

  const Json& value_;
  std::optional<std::string> error_;
};

// A list whose every element is read with `read`.
template <class Read>
auto read_list(const Json& value, Read read)
    -> corvyn::Result<std::vector<std::decay_t<decltype(*read(std::declval<const Json&>()))>>> {
  using T = std::decay_t<decltype(*read(std::declval<const Json&>()))>;
  if (!value.is_array()) return corvyn::make_error(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = read(element);
    if (!item.ok()) return corvyn::make_error(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace corvyn_key_manager_lib::json_read
