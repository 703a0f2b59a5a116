/*
 * Maps a decoded device result to a command outcome: as_outcome passes an error through and sends
 * a value to the reply_json overload for its type. Plain values have overloads of their own, and
 * other types go to their to_json.
 */
#pragma once
// Turning a decoded device reply into the JSON a command answers with.
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/command_frame.h"
#include "device/reply_decoding.h"
#include "qxv_fido_core/records.h"

namespace corvyn_key_manager_lib::commands {

// A request without a result is answered with null.
inline Json reply_json(const device::Unit&) { return nullptr; }
inline Json reply_json(bool value) { return value; }
inline Json reply_json(const std::optional<std::int32_t>& value) { return corvyn::optional_to_json(value); }
template <class T>
Json reply_json(const T& record) {
  return qxv_fido_core::to_json(record);
}
template <class T>
Json reply_json(const std::vector<T>& records) {
  Json list = Json::array();
  // Each element is resolved by overload again; an empty vector gives [] rather than null.
  for (const auto& record : records) list.push_back(reply_json(record));
  return list;
}

template <class T>
Outcome as_outcome(corvyn::Result<T> result) {
  if (!result.ok()) return corvyn::make_error(result.error());
  return reply_json(*result);
}

}  // namespace corvyn_key_manager_lib::commands
