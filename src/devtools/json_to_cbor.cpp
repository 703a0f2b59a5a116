/*
 * Walks a parsed JSON value recursively and appends its CBOR to a single buffer. put_value chooses
 * the encoding by type, and put_map writes a name as an integer key when integer_key can read one
 * from it. Lengths and integers go through put_head, and floats take the shortest form that loses
 * nothing. The recursion has no depth limit of its own, so the caller must bound the nesting
 * first, as json_text_to_cbor does.
 */
#include "devtools/json_to_cbor.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "corvyn/trim.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

// CBOR major types, which put_head places in the top three bits of the lead byte.
enum Major : std::uint8_t { kUnsigned = 0, kNegative = 1, kText = 3, kArray = 4, kMap = 5, kSimple = 7 };

// Writes the shortest head. An argument below 24 sits in the lead byte itself, so a text of 5
// bytes starts with 0x65; otherwise the low bits 24 to 27 announce 1, 2, 4 or 8 bytes, highest
// first. The unsigned integer 500 becomes 19 01 F4.
void put_head(Bytes& out, std::uint8_t major, std::uint64_t argument) {
  const auto lead = static_cast<std::uint8_t>(major << 5);
  int bytes = 0;
  if (argument < 24) {
    out.push_back(static_cast<std::uint8_t>(lead | argument));
    return;
  }
  if (argument <= 0xFF) {
    out.push_back(lead | 24);
    bytes = 1;
  } else if (argument <= 0xFFFF) {
    out.push_back(lead | 25);
    bytes = 2;
  } else if (argument <= 0xFFFFFFFF) {
    out.push_back(lead | 26);
    bytes = 4;
  } else {
    out.push_back(lead | 27);
    bytes = 8;
  }
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

void put_signed(Bytes& out, std::int64_t value) {
  if (value >= 0) return put_head(out, kUnsigned, static_cast<std::uint64_t>(value));
  // The complement cannot overflow, even for the smallest int64. For -500 it is 499, written as 39
  // 01 F3.
  put_head(out, kNegative, ~static_cast<std::uint64_t>(value));  // -1 - value
}

void put_text(Bytes& out, std::string_view text) {
  // The length counts bytes, not characters.
  put_head(out, kText, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

void put_big_endian(Bytes& out, std::uint8_t lead, std::uint64_t bits, int bytes) {
  out.push_back(lead);
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The half-precision bits of `single` when it holds the value exactly (subnormal halves and -0.0 too).
std::optional<std::uint16_t> exact_half(float single) {
  const auto bits = std::bit_cast<std::uint32_t>(single);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  const std::uint32_t mantissa = bits & 0x7FFFFF;
  // Infinity has a half form; NaN gets none here, so put_float writes it as a single.
  if (exponent == 0xFF) return mantissa == 0 ? std::optional<std::uint16_t>(sign | 0x7C00) : std::nullopt;
  if (exponent == 0 && mantissa == 0) return sign;
  if (exponent == 0) return std::nullopt;  // single subnormals lie below the smallest half
  const int unbiased = exponent - 127;
  if (unbiased > 15) return std::nullopt;
  if (unbiased >= -14) {
    // A half keeps 10 of the 23 mantissa bits, so the lower 13 must be zero. 1.5 has mantissa
    // 0x400000 and exponent 0, which gives 0x3C00 | 0x200 = 0x3E00.
    if ((mantissa & 0x1FFF) != 0) return std::nullopt;
    return static_cast<std::uint16_t>(sign | ((unbiased + 15) << 10) | (mantissa >> 13));
  }
  if (unbiased < -24) return std::nullopt;
  // A subnormal half: the significand with its leading one, shifted to units of 2^-24.
  const std::uint32_t significand = 0x800000 | mantissa;
  // Runs from 14 at 2^-15 to 23 at 2^-24, where 0x800000 >> 23 leaves 1, the smallest half.
  const int shift = -1 - unbiased;  // 13 + (-14 - unbiased)
  if ((significand & ((1u << shift) - 1)) != 0) return std::nullopt;
  return static_cast<std::uint16_t>(sign | (significand >> shift));
}

void put_float(Bytes& out, double value) {
  const auto single = static_cast<float>(value);
  // NaN needs its own test because it never equals itself. Otherwise the value must survive the
  // trip through float: 0.1 does not and takes 8 bytes, 100000.0 does but exceeds the half range
  // and takes 4, 1.5 takes 2.
  const bool fits_single = std::isnan(value) || static_cast<double>(single) == value;
  if (!fits_single) return put_big_endian(out, 0xFB, std::bit_cast<std::uint64_t>(value), 8);
  if (auto half = exact_half(single)) return put_big_endian(out, 0xF9, *half, 2);
  put_big_endian(out, 0xFA, std::bit_cast<std::uint32_t>(single), 4);
}

// Decodes one code point of `text` at `i` (well-formed UTF-8, as the JSON reader guarantees).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > text.size()) len = text.size() - i;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The first run of characters that are not white space, as a view into `name`; what follows the
// next blank is ignored, so " 12 abc" gives "12". Empty when there is no such run.
std::string_view first_piece(std::string_view name) {
  std::size_t i = 0, start = 0;
  bool inside = false;
  while (i < name.size()) {
    const std::size_t at = i;
    const bool blank = corvyn::is_unicode_white_space(next_code_point(name, i));
    if (!inside && !blank) {
      inside = true;
      start = at;
    } else if (inside && blank) {
      return name.substr(start, at - start);
    }
  }
  return inside ? name.substr(start) : std::string_view();
}

void put_value(Bytes& out, const nlohmann::json& value);

void put_map(Bytes& out, const nlohmann::json& object) {
  // The head fixes the number of pairs in advance, so the loop must write exactly one key and one
  // value per member. Pairs follow the order of the names as text: "10" comes before "2".
  put_head(out, kMap, object.size());
  for (const auto& [name, member] : object.items()) {
    if (auto key = integer_key(name)) {
      put_signed(out, *key);
    } else {
      put_text(out, name);
    }
    put_value(out, member);
  }
}

void put_value(Bytes& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: out.push_back(0xF6); return;
    case Type::boolean: out.push_back(value.get<bool>() ? 0xF5 : 0xF4); return;
    // Kept apart from signed integers because values above the int64 maximum occur only here.
    case Type::number_unsigned: put_head(out, kUnsigned, value.get<std::uint64_t>()); return;
    case Type::number_integer: put_signed(out, value.get<std::int64_t>()); return;
    case Type::number_float: put_float(out, value.get<double>()); return;
    case Type::string: put_text(out, value.get_ref<const std::string&>()); return;
    case Type::array:
      put_head(out, kArray, value.size());
      for (const auto& element : value) put_value(out, element);
      return;
    case Type::object: put_map(out, value); return;
    case Type::binary:
    case Type::discarded: out.push_back(0xF7); return;  // never produced by the JSON reader
  }
}

}  // namespace

// Reads the first piece of the name as an optional sign and decimal digits: "-7 alg" gives -7 and
// "007" gives 7. A lone sign, any other character or a value outside int64 gives none, and the
// name stays text.
std::optional<std::int64_t> integer_key(std::string_view name) {
  std::string_view piece = first_piece(name);
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches one further than the positive range.
  std::int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. The division rounds toward
    // zero, which makes the bound exact: after 922337203685477580 a digit 8 still passes and a 9
    // is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 is refused without a minus
    // sign and accepted with one.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

Bytes json_to_cbor(const nlohmann::json& value) {
  Bytes out;
  put_value(out, value);
  return out;
}

}  // namespace corvyn_key_manager_lib::devtools
