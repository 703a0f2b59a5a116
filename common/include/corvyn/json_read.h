#pragma once
// Typed reading of the page's JSON records with the reader texts the command frame reports:
// "missing field `userName`", "invalid type: integer `5`, expected a string",
// "invalid value: integer `300`, expected u8". Members are checked in the order they appear in the
// object, then missing required members in the record's declaration order; unknown members are ignored.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn {

// How a JSON value is named in a reader text: "integer `5`", "string \"a\"", "null", "sequence", "map".
std::string json_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
// A text in double quotes with quotes, backslashes and control characters escaped, as the reader texts
// show strings.
std::string quoted_text(std::string_view text);

Result<std::string> read_text(const Json& value);
Result<std::optional<std::string>> read_optional_text(const Json& value);
// The same for a secret (a PIN): a value of the wrong type is named by its kind only ("invalid type: integer,
// expected a string"), so the refusal never carries what was typed.
Result<std::string> read_secret_text(const Json& value);
Result<std::optional<std::string>> read_optional_secret_text(const Json& value);
Result<std::vector<std::string>> read_text_list(const Json& value);
Result<bool> read_flag(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::int32_t> read_i32(const Json& value);

// One member of a record: its key, whether it must be present, and how to store its value (an error text
// when the value has the wrong form). A member given as null counts as missing when it is not required.
struct FieldReader {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(const Json&)> store;
};

// Reads `value` as the record `record_name` through `fields`; an error text on the first failure.
Result<void> read_record(const Json& value, std::string_view record_name,
                                 const std::vector<FieldReader>& fields);

// A FieldReader that stores the outcome of `reader` into `target`.
template <class T, class Reader>
FieldReader field(std::string_view key, bool required, T& target, Reader reader) {
  return FieldReader{key, required, [&target, reader](const Json& v) -> std::optional<std::string> {
                       auto read = reader(v);
                       if (!read) return read.error();
                       target = std::move(read).value();
                       return std::nullopt;
                     }};
}

// A list of records read element by element with `element_reader`.
template <class T, class ElementReader>
Result<std::vector<T>> read_list(const Json& value, ElementReader element_reader) {
  if (!value.is_array()) return make_error(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto read = element_reader(element);
    if (!read) return make_error(read.error());
    out.push_back(std::move(read).value());
  }
  return out;
}

}  // namespace corvyn
