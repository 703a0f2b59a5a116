#pragma once
// A well-formedness walk over CBOR read from outside (a key's reply, a file, the developer tools) before a
// decoder that trusts its headers sees it: libcbor reserves storage for every element an array or map header
// claims before reading one, so an 8-byte reply could ask for gigabytes. The walk allocates nothing per
// claimed element and refuses any length or count the bytes left cannot hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvyn/result.h"

namespace corvyn {

// Nesting allowed in a key's reply (arrays, maps, tags and indefinite strings each open one level).
inline constexpr std::size_t kKeyReplyCborDepth = 64;

// Walks the first CBOR item of `bytes` and answers its encoded length, or an error text when a length or
// count claims more than the bytes left (every element takes at least one byte), nesting goes deeper than
// `max_depth`, or the item is cut short or malformed. Bytes after the item are not looked at.
Result<std::size_t> check_cbor_bounds(std::span<const std::uint8_t> bytes, std::size_t max_depth);

}  // namespace corvyn
