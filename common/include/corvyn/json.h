#pragma once
// JSON in this program is nlohmann's ordered_json: member order is kept as written, which replies, events
// and files rely on.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "corvyn/result.h"

namespace corvyn {

using Json = nlohmann::ordered_json;

// Records write every member: an absent optional value becomes null, it is never left out.
template <class T>
Json optional_to_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Adds a member at the end of `object` without ordered_json's search for one of the same name, a linear
// search that makes an object built member by member cost the square of its size. Only for a name known to
// be new to the object, such as the keys of a map walked in order.
inline void append_new_member(Json& object, std::string name, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::move(name), std::move(value));
}

// Nesting a JSON text read from a file may have. Copies, dumps and readers of a document recurse per level,
// so deeper documents are refused while they are parsed.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Reads one JSON text strictly: invalid JSON is refused with the parser's position, and an object that
// names a member twice is refused with the member's name and where its second occurrence starts
// (byte offset, line and column); so is nesting deeper than kMaxJsonDepth. Nothing may follow the value but
// white space. Linear in the size of the text.
Result<Json> parse_json_strict(std::string_view text);

// Reads one JSON text as nlohmann's parser does (a member named twice keeps its first place and its last
// value), refusing nesting deeper than `max_depth`. Linear in the size of the text.
Result<Json> parse_json_bounded(std::string_view text, std::size_t max_depth);

}  // namespace corvyn
