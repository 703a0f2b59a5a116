#pragma once
// CBOR as the developer console shows it: one JSON value per CBOR value, with getInfo's member names as map
// keys (integer keys 1 to 21 become "01 (versions)" ... "15 (vendorPrototypeConfigCommands)", in every map).
#include <cstdint>
#include <optional>
#include <span>

#include "corvyn/json.h"
#include "qxv_fido_core/cbor_json.h"

namespace qxv_fido_core::fido {

// cbor_to_json with getInfo's key names; nothing when the bytes do not start with a well-formed item.
std::optional<corvyn::Json> decode_cbor_for_display(std::span<const std::uint8_t> bytes);

}  // namespace qxv_fido_core::fido
