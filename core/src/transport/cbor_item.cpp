/*
 * Wraps libcbor items in owning pointers for building and encoding messages, and hands out
 * borrowed views for reading decoded ones. A CborItem holds one reference and drops it when
 * destroyed. The lookup functions return pointers and spans into the decoded tree, so the root
 * item must outlive them.
 */
#include "transport/cbor_item.h"

#include <cstdlib>
#include <string>

#include "corvyn/cbor_bounds.h"

namespace qxv_fido_core::fido {

namespace {

// The shortest encoding, as CTAP2's canonical form asks: libcbor keeps the width an integer is built with.
CborItem cbor_uint_item(std::uint64_t value, bool negative) {
  cbor_item_t* item = nullptr;
  // For a negative number `value` is already -1 - n, so the same limits serve both signs: 255 and
  // -256 take one byte, 256 and -257 take two.
  if (value <= 0xFF) {
    item = negative ? cbor_build_negint8(static_cast<std::uint8_t>(value)) : cbor_build_uint8(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    item = negative ? cbor_build_negint16(static_cast<std::uint16_t>(value)) : cbor_build_uint16(static_cast<std::uint16_t>(value));
  } else if (value <= 0xFFFFFFFF) {
    item = negative ? cbor_build_negint32(static_cast<std::uint32_t>(value)) : cbor_build_uint32(static_cast<std::uint32_t>(value));
  } else {
    item = negative ? cbor_build_negint64(value) : cbor_build_uint64(value);
  }
  return CborItem(item);
}

}  // namespace

CborItem cbor_int(std::int64_t value) {
  if (value >= 0) return cbor_uint_item(static_cast<std::uint64_t>(value), false);
  // CBOR stores a negative n as -1 - n, so -7 becomes 6. Written this way the smallest int64 does
  // not overflow, as negating it would.
  return cbor_uint_item(static_cast<std::uint64_t>(-1 - value), true);
}

CborItem cbor_bytes(std::span<const std::uint8_t> bytes) {
  // libcbor copies the bytes; a null pointer for an empty string is not accepted everywhere.
  static const std::uint8_t kNone = 0;
  return CborItem(cbor_build_bytestring(bytes.empty() ? &kNone : bytes.data(), bytes.size()));
}

CborItem cbor_text(std::string_view text) {
  const std::string copy(text);  // cbor_build_string reads a NUL-terminated string
  return CborItem(cbor_build_string(copy.c_str()));
}

bool cbor_put(cbor_item_t* map, CborItem key, CborItem value) {
  if (!map || !key || !value) return false;
  return cbor_map_add(map, cbor_pair{key.get(), value.get()});  // the map takes its own references
}

corvyn::Result<Bytes> cbor_encode(const cbor_item_t* item) {
  unsigned char* buffer = nullptr;
  std::size_t buffer_size = 0;
  // A length of 0 covers both a null item and a failed serialisation; `buffer` is then still null
  // or unused, and free accepts null.
  const std::size_t length = item ? cbor_serialize_alloc(item, &buffer, &buffer_size) : 0;
  if (length == 0) {
    std::free(buffer);
    return corvyn::make_error("CBOR encoding failed");
  }
  Bytes encoded(buffer, buffer + length);
  std::free(buffer);
  return encoded;
}

corvyn::Result<CborItem> cbor_decode(std::span<const std::uint8_t> data) {
  // libcbor reserves room for every element a header claims before reading one.
  if (auto bounded = corvyn::check_cbor_bounds(data, corvyn::kKeyReplyCborDepth); !bounded) {
    return corvyn::make_error(bounded.error());
  }
  cbor_load_result result{};
  CborItem item(cbor_load(data.data(), data.size(), &result));
  if (!item || result.error.code != CBOR_ERR_NONE) {
    switch (result.error.code) {
      case CBOR_ERR_NOTENOUGHDATA: return corvyn::make_error("not enough data");
      case CBOR_ERR_NODATA: return corvyn::make_error("no data");
      case CBOR_ERR_MALFORMATED: return corvyn::make_error("malformed CBOR");
      case CBOR_ERR_MEMERROR: return corvyn::make_error("out of memory");
      default: return corvyn::make_error("CBOR decoding failed");
    }
  }
  return item;
}

namespace {

bool int_key_equals(const cbor_item_t* key, std::int64_t wanted) {
  if (!cbor_isa_uint(key) && !cbor_isa_negint(key)) return false;
  // For both integer types this is the stored argument without its sign: 1 and -2 both give 1. The
  // type therefore has to be compared along with the number.
  const std::uint64_t raw = cbor_get_int(key);
  if (cbor_isa_uint(key)) return wanted >= 0 && raw == static_cast<std::uint64_t>(wanted);
  return wanted < 0 && raw == static_cast<std::uint64_t>(-1 - wanted);
}

}  // namespace

const cbor_item_t* cbor_map_find(const cbor_item_t* map, std::int64_t key) {
  if (!map || !cbor_isa_map(map)) return nullptr;
  const cbor_pair* pairs = cbor_map_handle(map);
  for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
    // The first match wins if a key occurs twice. The value still belongs to the map.
    if (int_key_equals(pairs[i].key, key)) return pairs[i].value;
  }
  return nullptr;
}

std::span<const std::uint8_t> cbor_bytes_of(const cbor_item_t* item) {
  // An empty span also stands for a missing item, another type or a chunked string, so callers
  // cannot tell these from an empty byte string.
  if (!item || !cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item)) return {};
  return {cbor_bytestring_handle(item), cbor_bytestring_length(item)};
}

}  // namespace qxv_fido_core::fido
