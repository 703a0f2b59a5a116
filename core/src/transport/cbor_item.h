#pragma once
// Small helpers over libcbor for the CTAP2 messages the core builds and reads itself: owned items, map
// entries in the order they are added, lookup by integer key, and encoding.
#include <cbor.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

struct CborItemDeleter {
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborItemDeleter>;

CborItem cbor_int(std::int64_t value);
CborItem cbor_bytes(std::span<const std::uint8_t> bytes);
CborItem cbor_text(std::string_view text);

// Appends key → value to `map` (a definite map made with room for it); false when libcbor fails.
bool cbor_put(cbor_item_t* map, CborItem key, CborItem value);

// The encoded item.
corvyn::Result<Bytes> cbor_encode(const cbor_item_t* item);
// One item from `data`; the error is libcbor's decoding failure in words.
corvyn::Result<CborItem> cbor_decode(std::span<const std::uint8_t> data);

// The value under the integer key `key` of `map`, or nullptr (also when `map` is not a map).
const cbor_item_t* cbor_map_find(const cbor_item_t* map, std::int64_t key);
// The bytes of a definite byte string.
std::span<const std::uint8_t> cbor_bytes_of(const cbor_item_t* item);

}  // namespace qxv_fido_core::fido
