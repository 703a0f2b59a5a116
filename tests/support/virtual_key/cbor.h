#pragma once
// A small CBOR value for the virtual authenticator: decodes what clients send and encodes replies in the
// CTAP2 canonical form (definite lengths, shortest integers, map keys sorted length first, then bytewise).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvyn/result.h"

namespace virtual_key {

using Bytes = std::vector<std::uint8_t>;

class Cbor {
 public:
  enum class Type { Unsigned, Negative, Bytes, Text, Array, Map, Bool, Null };
  using Pair = std::pair<Cbor, Cbor>;

  Cbor() : type_(Type::Null) {}
  Cbor(int v) : Cbor(static_cast<std::int64_t>(v)) {}
  Cbor(std::int64_t v);
  Cbor(std::uint64_t v) : type_(Type::Unsigned), uint_(v) {}
  Cbor(bool v) : type_(Type::Bool), bool_(v) {}
  Cbor(const char* text) : type_(Type::Text), text_(text) {}
  Cbor(std::string text) : type_(Type::Text), text_(std::move(text)) {}
  Cbor(Bytes bytes) : type_(Type::Bytes), bytes_(std::move(bytes)) {}
  static Cbor bytes(std::span<const std::uint8_t> b) { return Cbor(Bytes(b.begin(), b.end())); }
  static Cbor array(std::vector<Cbor> items = {});
  static Cbor map(std::vector<Pair> entries = {});
  static Cbor negative_raw(std::uint64_t n);  // the value -1 - n

  Type type() const { return type_; }
  bool is_int() const { return type_ == Type::Unsigned || type_ == Type::Negative; }
  bool is_bytes() const { return type_ == Type::Bytes; }
  bool is_text() const { return type_ == Type::Text; }
  bool is_map() const { return type_ == Type::Map; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_bool() const { return type_ == Type::Bool; }

  std::int64_t as_int() const;  // saturates outside int64
  std::uint64_t raw_uint() const { return uint_; }
  bool as_bool() const { return bool_; }
  const Bytes& as_bytes() const { return bytes_; }
  const std::string& as_text() const { return text_; }
  const std::vector<Cbor>& items() const { return items_; }
  std::vector<Cbor>& items() { return items_; }
  const std::vector<Pair>& entries() const { return entries_; }

  // Map look-ups; nullptr when absent or when this is not a map.
  const Cbor* find(std::int64_t key) const;
  const Cbor* find(std::string_view key) const;
  Cbor& set(Cbor key, Cbor value);  // adds or replaces a map entry

  Bytes encode() const;
  bool operator==(const Cbor& other) const;

 private:
  Type type_;
  std::uint64_t uint_ = 0;
  bool bool_ = false;
  Bytes bytes_;
  std::string text_;
  std::vector<Cbor> items_;
  std::vector<Pair> entries_;
};

// Decodes exactly one item; trailing bytes are an error unless `rest` receives their count.
corvyn::Result<Cbor> decode_cbor(std::span<const std::uint8_t> data, std::size_t* consumed = nullptr);

}  // namespace virtual_key
