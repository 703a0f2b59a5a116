#pragma once
// Version-4 (random) UUIDs drawn from the system's secure random source.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corvyn/result.h"

namespace corvyn {

using Uuid = std::array<std::uint8_t, 16>;

// A fresh random UUID (version 4, RFC 4122 variant). Fails only when the secure random source does,
// and then never gives predictable bytes.
Result<Uuid> new_uuid_v4();

// `count` fresh UUIDs back to back (16 bytes each): the challenges and user ids the core sends to keys.
Result<std::vector<std::uint8_t>> new_uuid_bytes(int count);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
std::string uuid_to_string(const Uuid& uuid);

}  // namespace corvyn
