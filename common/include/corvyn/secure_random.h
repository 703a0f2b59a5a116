#pragma once
// Bytes from the system's secure random source.
#include <cstdint>
#include <span>

#include "corvyn/result.h"

namespace corvyn {

// Fills `out` in one call; the error is the random source's own text. On failure `out` is zeroed, never
// left with predictable bytes that could pass for random ones.
Result<void> fill_secure_random(std::span<std::uint8_t> out);

}  // namespace corvyn
