#pragma once
// CBOR as the developer console shows it: one JSON value per CBOR value, with getInfo's member names as map
// keys (integer keys 1 to 21 become "01 (versions)" ... "15 (vendorPrototypeConfigCommands)", in every map).
#include <cbor.h>

#include <cstdint>
#include <optional>
#include <span>

#include "corvyn/json.h"

namespace qxv_fido_core::fido {

// The JSON rendering of `item`, or nothing when the item cannot be shown (text that is not UTF-8, nesting
// deeper than 256 levels).
std::optional<corvyn::Json> cbor_to_display_json(const cbor_item_t* item);

// Decodes the first CBOR item of `bytes` (anything after it is ignored) and renders it; nothing when the
// bytes do not start with a well-formed item.
std::optional<corvyn::Json> decode_cbor_for_display(std::span<const std::uint8_t> bytes);

}  // namespace qxv_fido_core::fido
