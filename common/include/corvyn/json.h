#pragma once
// JSON in this program is nlohmann's ordered_json: member order is kept as written, which replies, events
// and files rely on.
#include <nlohmann/json.hpp>

namespace corvyn {

using Json = nlohmann::ordered_json;

}  // namespace corvyn
