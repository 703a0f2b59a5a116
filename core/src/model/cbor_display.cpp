#include "model/cbor_display.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "corvyn/cbor_bounds.h"
#include "corvyn/hex.h"
#include "model/utf8.h"

namespace qxv_fido_core::fido {
namespace {

constexpr int kMaxNesting = 256;

constexpr std::array<std::string_view, 21> kGetInfoLabels{
    "01 (versions)",
    "02 (extensions)",
    "03 (aaguid)",
    "04 (options)",
    "05 (maxMsgSize)",
    "06 (pinUvAuthProtocols)",
    "07 (maxCredentialCountInList)",
    "08 (maxCredentialIdLength)",
    "09 (transports)",
    "0a (algorithms)",
    "0b (maxSerializedLargeBlobArray)",
    "0c (forcePINChange)",
    "0d (minPINLength)",
    "0e (firmwareVersion)",
    "0f (maxCredBlobLength)",
    "10 (maxRPIDsForMinPINLength)",
    "11 (preferredPlatformUvAttempts)",
    "12 (uvModality)",
    "13 (certifications)",
    "14 (remainingDiscoverableCredentials)",
    "15 (vendorPrototypeConfigCommands)",
};

// A tagged item as libcbor hands it out: a reference of our own, released here.
struct ItemRef {
  cbor_item_t* item;
  ~ItemRef() { cbor_decref(&item); }
};

std::string bytes_of(const cbor_item_t* item) {
  if (!cbor_bytestring_is_indefinite(item)) {
    return {reinterpret_cast<const char*>(cbor_bytestring_handle(item)), cbor_bytestring_length(item)};
  }
  std::string all;
  cbor_item_t** chunks = cbor_bytestring_chunks_handle(item);
  for (std::size_t i = 0; i < cbor_bytestring_chunk_count(item); ++i) all += bytes_of(chunks[i]);
  return all;
}

std::string text_of(const cbor_item_t* item) {
  if (!cbor_string_is_indefinite(item)) {
    return {reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item)};
  }
  std::string all;
  cbor_item_t** chunks = cbor_string_chunks_handle(item);
  for (std::size_t i = 0; i < cbor_string_chunk_count(item); ++i) all += text_of(chunks[i]);
  return all;
}

std::string hex_of(const std::string& bytes) {
  return corvyn::hex_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A negative integer -1 - `magnitude` as decimal text; it may lie below the range of int64.
std::string negative_text(std::uint64_t magnitude) {
  if (magnitude == std::numeric_limits<std::uint64_t>::max()) return "-18446744073709551616";
  return fmt::format("-{}", magnitude + 1);
}

std::string integer_text(const cbor_item_t* item) {
  const std::uint64_t value = cbor_get_int(item);
  return cbor_isa_uint(item) ? fmt::format("{}", value) : negative_text(value);
}

// CBOR diagnostic notation, for map keys that have no text form of their own.
std::string diagnostic(const cbor_item_t* item) {
  switch (cbor_typeof(item)) {
    case CBOR_TYPE_UINT:
    case CBOR_TYPE_NEGINT: return integer_text(item);
    case CBOR_TYPE_BYTESTRING: return fmt::format("h'{}'", hex_of(bytes_of(item)));
    case CBOR_TYPE_STRING: return fmt::format("\"{}\"", text_of(item));
    case CBOR_TYPE_ARRAY: {
      std::string text = "[";
      for (std::size_t i = 0; i < cbor_array_size(item); ++i) {
        if (i > 0) text += ", ";
        text += diagnostic(cbor_array_handle(item)[i]);
      }
      return text + "]";
    }
    case CBOR_TYPE_MAP: {
      std::string text = "{";
      for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
        if (i > 0) text += ", ";
        const cbor_pair& pair = cbor_map_handle(item)[i];
        text += diagnostic(pair.key) + ": " + diagnostic(pair.value);
      }
      return text + "}";
    }
    case CBOR_TYPE_TAG: {
      ItemRef tagged{cbor_tag_item(item)};
      return fmt::format("{}({})", cbor_tag_value(item), diagnostic(tagged.item));
    }
    case CBOR_TYPE_FLOAT_CTRL:
      if (!cbor_float_ctrl_is_ctrl(item)) return fmt::format("{}", cbor_float_get_float(item));
      if (cbor_is_bool(item)) return cbor_get_bool(item) ? "true" : "false";
      if (cbor_is_null(item)) return "null";
      if (cbor_is_undef(item)) return "undefined";
      return fmt::format("simple({})", cbor_ctrl_value(item));
  }
  return "?";
}

std::string key_text(const cbor_item_t* key) {
  if (cbor_isa_uint(key)) {
    const std::uint64_t value = cbor_get_int(key);
    if (value >= 1 && value <= kGetInfoLabels.size()) return std::string(kGetInfoLabels[value - 1]);
    return fmt::format("{}", value);
  }
  if (cbor_isa_negint(key)) return negative_text(cbor_get_int(key));
  if (cbor_isa_bytestring(key)) return hex_of(bytes_of(key));
  if (cbor_isa_string(key)) return text_of(key);
  return diagnostic(key);
}

std::optional<corvyn::Json> render(const cbor_item_t* item, int depth) {
  if (depth > kMaxNesting) return std::nullopt;
  switch (cbor_typeof(item)) {
    case CBOR_TYPE_UINT: return corvyn::Json(cbor_get_int(item));
    case CBOR_TYPE_NEGINT: {
      const std::uint64_t magnitude = cbor_get_int(item);
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return corvyn::Json(-1 - static_cast<std::int64_t>(magnitude));
      }
      return corvyn::Json(negative_text(magnitude));
    }
    case CBOR_TYPE_BYTESTRING: return corvyn::Json(hex_of(bytes_of(item)));
    case CBOR_TYPE_STRING: {
      std::string text = text_of(item);
      if (!valid_utf8(text)) return std::nullopt;
      return corvyn::Json(std::move(text));
    }
    case CBOR_TYPE_ARRAY: {
      corvyn::Json list = corvyn::Json::array();
      for (std::size_t i = 0; i < cbor_array_size(item); ++i) {
        auto value = render(cbor_array_handle(item)[i], depth + 1);
        if (!value) return std::nullopt;
        list.push_back(std::move(*value));
      }
      return list;
    }
    case CBOR_TYPE_MAP: {
      // Ordered by key text; a later member with the same key text replaces an earlier one.
      std::map<std::string, corvyn::Json> members;
      for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
        const cbor_pair& pair = cbor_map_handle(item)[i];
        std::string key = key_text(pair.key);
        if (!valid_utf8(key)) return std::nullopt;
        auto value = render(pair.value, depth + 1);
        if (!value) return std::nullopt;
        members.insert_or_assign(std::move(key), std::move(*value));
      }
      corvyn::Json object = corvyn::Json::object();
      for (auto& [key, value] : members) object[key] = std::move(value);
      return object;
    }
    case CBOR_TYPE_TAG: {
      ItemRef tagged{cbor_tag_item(item)};
      auto value = render(tagged.item, depth + 1);
      if (!value) return std::nullopt;
      corvyn::Json object = corvyn::Json::object();
      object["_cborTag"] = cbor_tag_value(item);
      object["value"] = std::move(*value);
      return object;
    }
    case CBOR_TYPE_FLOAT_CTRL: {
      if (!cbor_float_ctrl_is_ctrl(item)) {
        const double value = cbor_float_get_float(item);
        return std::isfinite(value) ? corvyn::Json(value) : corvyn::Json(nullptr);
      }
      if (cbor_is_bool(item)) return corvyn::Json(cbor_get_bool(item));
      return corvyn::Json(nullptr);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<corvyn::Json> cbor_to_display_json(const cbor_item_t* item) { return render(item, 0); }

std::optional<corvyn::Json> decode_cbor_for_display(std::span<const std::uint8_t> bytes) {
  if (!corvyn::check_cbor_bounds(bytes, corvyn::kKeyReplyCborDepth)) return std::nullopt;
  cbor_load_result result{};
  cbor_item_t* item = cbor_load(bytes.data(), bytes.size(), &result);
  if (item == nullptr) return std::nullopt;
  ItemRef owned{item};
  return cbor_to_display_json(item);
}

}  // namespace qxv_fido_core::fido
