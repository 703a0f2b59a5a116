/*
 * Fills a caller's struct from JSON by way of a list of MemberReader entries, matched by position
 * for an array and by key for an object. Values are stored as they are met, so after an error the
 * targets may be partly filled and the caller should discard them.
 */
#include "ledger/struct_reader.h"

#include <fmt/format.h>

#include "corvyn/json_read.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

// Nothing returned means success. A skipped null leaves the target at its default; a null for a
// required member still goes to the reader.
std::optional<std::string> store(const MemberReader& reader, const corvyn::Json& value) {
  if (value.is_null() && !reader.required && reader.null_is_absent) return std::nullopt;
  return reader.store(value);
}

std::string expected(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} elements", name, count);
}

}  // namespace

corvyn::Result<void> read_struct(const corvyn::Json& value, std::string_view name,
                                 const std::vector<MemberReader>& members) {
  if (value.is_array()) {
    if (value.size() > members.size()) {
      return corvyn::make_error(fmt::format("invalid length {}, expected {}", value.size(), expected(name, members.size())));
    }
    // Walks the members, not the values, so left-off ones are checked too. For CustomFieldDef,
    // three values are enough, while two stop at the required fieldType with "invalid length 2,
    // expected struct CustomFieldDef with 10 elements".
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i >= value.size()) {
        if (members[i].required) {
          return corvyn::make_error(fmt::format("invalid length {}, expected {}", value.size(), expected(name, members.size())));
        }
        continue;
      }
      if (auto failure = store(members[i], value[i])) return corvyn::make_error(*failure);
    }
    return {};
  }
  if (!value.is_object()) return corvyn::make_error(corvyn::invalid_type(value, fmt::format("struct {}", name)));
  std::vector<bool> seen(members.size(), false);
  for (const auto& [key, member_value] : value.items()) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != key) continue;
      if (auto failure = store(members[i], member_value)) return corvyn::make_error(*failure);
      seen[i] = true;
      break;
    }
  }
  // Checked only after all values are stored, so a bad value is reported ahead of a missing
  // member.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i]) return corvyn::make_error(fmt::format("missing field `{}`", members[i].key));
  }
  return {};
}

}  // namespace corvyn_key_manager_lib::ledger
