#pragma once
// Reading a command's camelCase arguments. Every failure is the whole rejection text:
//   "invalid args `deviceId` for command `select_device`: command select_device missing required key deviceId"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "shell/shell.h"

namespace corvyn_key_manager_lib::commands {

using corvyn::Json;
using corvyn::Result;

class Args {
 public:
  explicit Args(const shell::CommandCall& call);

  // A PIN argument ("pin", "currentPin", "newPin", ...) of the wrong type is refused without its value.
  Result<std::string> text(std::string_view key) const;
  // Null and a missing member both read as none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::optional<bool>> optional_flag(std::string_view key) const;
  // An integer from 0 to 255.
  Result<std::uint8_t> small_number(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::optional<Json>> optional_object(std::string_view key) const;

  // A record argument read by its owner's reader, whose failure text becomes the detail; `record` names
  // the record in the failure when the member is not an object.
  template <class Read>
  auto record(std::string_view key, std::string_view record, Read read) const
      -> decltype(read(std::declval<const Json&>())) {
    return read_record(key, record, read, false);
  }
  // The same for a record that may also come as an array of its members in order; `read` reads both forms.
  template <class Read>
  auto record_or_array(std::string_view key, std::string_view record, Read read) const
      -> decltype(read(std::declval<const Json&>())) {
    return read_record(key, record, read, true);
  }

 private:
  template <class Read>
  auto read_record(std::string_view key, std::string_view record, Read read, bool arrays) const
      -> decltype(read(std::declval<const Json&>())) {
    auto member = required(key);
    if (!member.ok()) return corvyn::make_error(member.error());
    const bool readable = (*member)->is_object() || (arrays && (*member)->is_array());
    if (!readable) return corvyn::make_error(fail(key, not_a_record(**member, record)));
    auto value = read(**member);
    if (!value.ok()) return corvyn::make_error(fail(key, value.error()));
    return value;
  }

  // The member of a required argument, or the rejection.
  Result<const Json*> required(std::string_view key) const;
  // The member of an optional argument (nullptr when missing or null), or the rejection.
  Result<const Json*> optional(std::string_view key) const;
  std::string fail(std::string_view key, std::string_view detail) const;
  static std::string not_a_record(const Json& value, std::string_view record);

  const std::string& command_;
  const Json& args_;
  bool bytes_;
};

}  // namespace corvyn_key_manager_lib::commands
