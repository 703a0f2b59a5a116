#pragma once
// JSON to CBOR for the data converter: the standard encoding with every head in its shortest form, floats in
// the shortest of half, single and double precision that holds the value exactly, definite lengths.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvyn_key_manager_lib::devtools {

using Bytes = std::vector<std::uint8_t>;

// The CBOR encoding of `value`. The document is read as nlohmann::json: object members sorted by name
// (bytes), a repeated name keeping its later value.
Bytes json_to_cbor(const nlohmann::json& value);

// The integer a member name stands for as a map key: its first white-space separated piece read as a signed
// 64-bit decimal ("+5", "-1", "01 (versions)" -> 1); none when that piece is not such a number.
std::optional<std::int64_t> integer_key(std::string_view name);

}  // namespace corvyn_key_manager_lib::devtools
