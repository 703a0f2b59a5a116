#pragma once
// CBOR rendered as JSON for people to read (read by the program itself after the bounds walk, so simple
// values that libcbor refuses are shown too): the developer console's decoded replies and the data
// converter. Integers that fit -2^63 .. 2^64-1 are numbers (others decimal text), byte strings lower-case
// hex, non-finite floats, undefined and other simple values null, tags {"_cborTag": n, "value": ...}; a map
// becomes an object sorted by member name in which a later key with the same name replaces an earlier one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace qxv_fido_core {

// How integer map keys are named: their decimal text, or (the console) getInfo's member names for the
// keys 1 to 21 ("01 (versions)" ... "15 (vendorPrototypeConfigCommands)") in every map.
enum class CborKeyNames { Decimal, GetInfoLabels };

// Arrays, maps and tags may nest this deep.
inline constexpr std::size_t kCborJsonMaxDepth = 256;

// Renders the first CBOR item of `bytes` (bytes after it are ignored). The error says why it cannot be:
// a length that claims more than the bytes hold, an item cut short or malformed, nesting deeper than
// kCborJsonMaxDepth, or text that is not UTF-8.
corvyn::Result<corvyn::Json> cbor_to_json(std::span<const std::uint8_t> bytes, CborKeyNames keys);

}  // namespace qxv_fido_core
