#pragma once
// Reading one record of the ledger's files: given as a JSON object, or as a JSON array of its member values in
// the declared order, where trailing optional members may be left off. Unknown object members are ignored;
// a member given twice never gets here (the strict parser refuses it).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::ledger {

struct MemberReader {
  std::string_view key;
  bool required = false;
  // A null value of an optional member reads as absent; when false, null goes to `store` like any value.
  bool null_is_absent = true;
  // Stores the value, or answers the reader's error text.
  std::function<std::optional<std::string>(const corvyn::Json&)> store;
};

corvyn::Result<void> read_struct(const corvyn::Json& value, std::string_view name,
                                 const std::vector<MemberReader>& members);

// A MemberReader storing the outcome of `read` into `target`.
template <class T, class Read>
MemberReader member(std::string_view key, bool required, T& target, Read read, bool null_is_absent = true) {
  return MemberReader{key, required, null_is_absent, [&target, read](const corvyn::Json& v) -> std::optional<std::string> {
                        auto value = read(v);
                        if (!value) return value.error();
                        target = std::move(value).value();
                        return std::nullopt;
                      }};
}

}  // namespace corvyn_key_manager_lib::ledger
