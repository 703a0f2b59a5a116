#pragma once
// Member readers shared by the reply decoders.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvyn/json_read.h"

namespace corvyn_key_manager_lib::device::decoding {

// An optional member: absent or null reads as none.
template <class T, class Reader>
corvyn::FieldReader optional_field(std::string_view key, std::optional<T>& target, Reader reader) {
  return corvyn::FieldReader{key, false, [&target, reader](const corvyn::Json& v) -> std::optional<std::string> {
                               auto read = reader(v);
                               if (!read) return read.error();
                               target = std::move(read).value();
                               return std::nullopt;
                             }};
}

// The record when every member was read, else the first failure.
template <class T>
corvyn::Result<T> finish(corvyn::Result<void> read, T value) {
  if (!read.ok()) return corvyn::make_error(read.error());
  return value;
}

}  // namespace corvyn_key_manager_lib::device::decoding
