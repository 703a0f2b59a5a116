/*
 * Turns one CBOR item into a JSON value for display. cbor_to_json first has check_cbor_bounds
 * measure the item, then a Reader walks those bytes by recursive descent: read_head decodes an
 * initial byte with its argument, and value picks the reading by major type. Map keys go through
 * key_text instead, which must yield a string and falls back to diagnostic notation for keys such
 * as arrays. The methods share the read position pos_, which only key_text ever moves back, and an
 * error at any depth ends the whole decode.
 */
#include "model/cbor_display.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "corvyn/cbor_bounds.h"
#include "corvyn/hex.h"
#include "model/utf8.h"

namespace qxv_fido_core {
namespace {

// The label of integer key n stands at index n - 1, so the rows must stay in key order without
// gaps: key 4 reads index 3, "04 (options)". The two hex digits in front also make the labels sort
// in key order when map() orders members by text.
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

using corvyn::Json;
template <class T>
using Result = corvyn::Result<T>;

// The order is that of CBOR major types 0 to 7, because read_head casts the top three bits of the
// initial byte straight to this enum.
enum Major : std::uint8_t { kUnsigned, kNegative, kBytes, kText, kArray, kMap, kTag, kSimple };
constexpr std::uint8_t kIndefinite = 31;
// Major type 7 with info 31, (7 << 5) | 31 = 0xFF, which ends an item of indefinite length.
constexpr std::uint8_t kBreak = 0xFF;

// The decoded start of an item. For a float the argument holds the raw IEEE 754 bits, which
// simple() reinterprets.
struct Head {
  Major major;
  std::uint8_t info;
  std::uint64_t argument;  // the value, length or count; 0 for an indefinite length
  bool indefinite() const { return info == kIndefinite; }
};

// A negative integer -1 - `magnitude` as decimal text; it may lie below the range of int64.
std::string negative_text(std::uint64_t magnitude) {
  // magnitude + 1 would wrap to 0 here, so -2^64 is written out.
  if (magnitude == std::numeric_limits<std::uint64_t>::max()) return "-18446744073709551616";
  return fmt::format("-{}", magnitude + 1);
}

// Widens an IEEE 754 half: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3E00 has exponent 15
// and mantissa 512, so it is (512 + 1024) * 2^(15 - 25) = 1.5.
double half_to_double(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  double value = 0;
  if (exponent == 0) {
    // Zero and subnormals have no implicit leading 1: 0x0001 is 1 * 2^-24.
    value = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    // 1024 is the implicit leading 1 above the ten mantissa bits; 25 is the exponent bias 15 plus
    // those ten bits.
    value = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return (half & 0x8000) != 0 ? -value : value;
}

// Reads CBOR items from bytes the bounds walk has measured; every step still checks what it reads.
class Reader {
 public:
  // Keeps a view and no copy, so the bytes must outlive the Reader.
  Reader(std::span<const std::uint8_t> bytes, CborKeyNames names) : bytes_(bytes), names_(names) {}

  // Reads the item at pos_ and, on success, leaves pos_ just behind it. Arrays, maps and tags call
  // back with depth + 1, so the check on entry bounds the recursion for all of them.
  Result<Json> value(std::size_t depth) {
    if (depth > kCborJsonMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kCborJsonMaxDepth));
    auto head = read_head();
    if (!head) return corvyn::make_error(head.error());
    switch (head->major) {
      case kUnsigned: return Json(head->argument);
      case kNegative:
        // Up to 2^63 - 1 the result -1 - argument fits int64, the lowest being -2^63; argument 499
        // gives -500. Anything lower becomes a JSON string instead of a number.
        if (head->argument <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Json(-1 - static_cast<std::int64_t>(head->argument));
        }
        return Json(negative_text(head->argument));
      case kBytes: {
        auto bytes = string_body(*head);
        if (!bytes) return corvyn::make_error(bytes.error());
        return Json(hex_of(*bytes));
      }
      case kText: {
        auto text = string_body(*head);
        if (!text) return corvyn::make_error(text.error());
        // Runs on the joined text, so for an indefinite string after its chunks were put together.
        if (!fido::valid_utf8(*text)) return fail("text string is not valid UTF-8");
        return Json(std::move(*text));
      }
      case kArray: return array(*head, depth);
      case kMap: return map(*head, depth);
      case kTag: {
        // A tag counts as one level of nesting. Tag 1 on the integer 5 becomes {"_cborTag": 1,
        // "value": 5}.
        auto content = value(depth + 1);
        if (!content) return content;
        Json object = Json::object();
        object["_cborTag"] = head->argument;
        object["value"] = std::move(*content);
        return object;
      }
      case kSimple: return simple(*head);
    }
    return fail("unknown major type");
  }

  std::size_t position() const { return pos_; }

 private:
  static Result<Json> fail(std::string text) { return corvyn::make_error(std::move(text)); }

  static std::string hex_of(const std::string& bytes) {
    return corvyn::hex_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  // False at the end of the bytes as well, so a loop waiting for a break that never comes goes on
  // to read_head, which fails with "not enough data" and ends it.
  bool at_break() const { return pos_ < bytes_.size() && bytes_[pos_] == kBreak; }

  // Consumes the initial byte and up to eight big-endian argument bytes. 19 01 F4 (hex) has major
  // type 0 and info 25, so two bytes follow and the argument is 0x01F4 = 500.
  Result<Head> read_head() {
    if (pos_ >= bytes_.size()) return corvyn::make_error("not enough data");
    const std::uint8_t initial = bytes_[pos_++];
    Head head{static_cast<Major>(initial >> 5), static_cast<std::uint8_t>(initial & 0x1F), 0};
    if (head.info < 24) {
      head.argument = head.info;
    } else if (head.info <= 27) {
      const std::size_t width = std::size_t{1} << (head.info - 24);
      if (bytes_.size() - pos_ < width) return corvyn::make_error("not enough data");
      for (std::size_t i = 0; i < width; ++i) head.argument = head.argument << 8 | bytes_[pos_++];
    } else if (head.info != kIndefinite || head.major == kUnsigned || head.major == kNegative || head.major == kTag) {
      return corvyn::make_error(fmt::format("malformed CBOR at byte {}", pos_ - 1));
    }
    return head;
  }

  // The content of a byte or text string; an indefinite one is the concatenation of its definite chunks.
  Result<std::string> string_body(const Head& head) {
    if (!head.indefinite()) {
      // Compared with what remains, since pos_ + argument could overflow for a length near 2^64.
      if (head.argument > bytes_.size() - pos_) return corvyn::make_error("not enough data");
      std::string body(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(head.argument));
      pos_ += static_cast<std::size_t>(head.argument);
      return body;
    }
    std::string body;
    while (!at_break()) {
      auto chunk = read_head();
      if (!chunk) return corvyn::make_error(chunk.error());
      // A chunk must be a definite string of the same major type, which also keeps the string_body
      // call below from recursing further.
      if (chunk->major != head.major || chunk->indefinite()) {
        return corvyn::make_error(fmt::format("malformed CBOR at byte {}", pos_ - 1));
      }
      auto part = string_body(*chunk);
      if (!part) return part;
      body += *part;
    }
    ++pos_;  // the break
    return body;
  }

  Result<Json> array(const Head& head, std::size_t depth) {
    Json list = Json::array();
    // The count is only a loop limit and reserves nothing. An element uses up at least one byte or
    // fails, so a huge count ends with the data.
    for (std::uint64_t i = 0; head.indefinite() ? !at_break() : i < head.argument; ++i) {
      auto element = value(depth + 1);
      if (!element) return element;
      list.push_back(std::move(*element));
    }
    if (head.indefinite()) ++pos_;
    return list;
  }

  // Members come out in byte order of their key text, not in the order sent: without labels,
  // integer keys 2 and 10 appear as "10", "2". Integer 1 and text "1" then share one name, and the
  // one sent last stays.
  Result<Json> map(const Head& head, std::size_t depth) {
    // Ordered by key text; a later member with the same key text replaces an earlier one.
    std::map<std::string, Json> members;
    for (std::uint64_t i = 0; head.indefinite() ? !at_break() : i < head.argument; ++i) {
      auto key = key_text(depth + 1);
      if (!key) return corvyn::make_error(key.error());
      if (!fido::valid_utf8(*key)) return fail("map key is not valid UTF-8");
      auto member = value(depth + 1);
      if (!member) return member;
      members.insert_or_assign(std::move(*key), std::move(*member));
    }
    if (head.indefinite()) ++pos_;
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(members.size());
    while (!members.empty()) {
      // Taking the node out of the map makes its key movable, as a std::map key is const in place.
      // The map held each key once, so none is in `object` yet.
      auto member = members.extract(members.begin());
      corvyn::append_new_member(object, std::move(member.key()), std::move(member.mapped()));
    }
    return object;
  }

  Result<Json> simple(const Head& head) {
    switch (head.info) {
      case 20: return Json(false);
      case 21: return Json(true);
      // Info 25, 26 and 27 mean two, four and eight bytes of float, so the casts lose no bits of
      // the argument.
      case 25: return finite_or_null(half_to_double(static_cast<std::uint16_t>(head.argument)));
      case 26: return finite_or_null(std::bit_cast<float>(static_cast<std::uint32_t>(head.argument)));
      case 27: return finite_or_null(std::bit_cast<double>(head.argument));
      case kIndefinite: return fail(fmt::format("unexpected break at byte {}", pos_ - 1));
      default: return Json(nullptr);  // null, undefined and the other simple values
    }
  }

  // JSON has no number for NaN or infinity.
  static Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

  // A map key as a member name: integers in decimal (or getInfo's names), byte strings in hex, text as it
  // is, anything else in diagnostic notation.
  Result<std::string> key_text(std::size_t depth) {
    const std::size_t start = pos_;
    auto head = read_head();
    if (!head) return corvyn::make_error(head.error());
    switch (head->major) {
      case kUnsigned:
        // Only 1 to 21 have a label; key 0 or 22 stays decimal. The lower limit also keeps
        // argument - 1 from wrapping.
        if (names_ == CborKeyNames::GetInfoLabels && head->argument >= 1 && head->argument <= kGetInfoLabels.size()) {
          return std::string(kGetInfoLabels[head->argument - 1]);
        }
        return fmt::format("{}", head->argument);
      case kNegative: return negative_text(head->argument);
      case kBytes: {
        auto bytes = string_body(*head);
        if (!bytes) return bytes;
        return hex_of(*bytes);
      }
      case kText: return string_body(*head);
      default:
        // The diagnostic writer decodes the head itself, so the position goes back to the start of
        // the key. The array key [1, 2] becomes the name "[1, 2]".
        pos_ = start;
        return diagnostic(depth);
    }
  }

  // CBOR diagnostic notation of the next item, as a whole.
  Result<std::string> diagnostic(std::size_t depth) {
    std::string text;
    auto written = write_diagnostic(text, depth);
    if (!written) return corvyn::make_error(written.error());
    return text;
  }

  // Appends the diagnostic notation of the next item to `out`: one buffer for the whole key, so a nested key
  // costs what its bytes cost, not its bytes again at every level.
  corvyn::Result<void> write_diagnostic(std::string& out, std::size_t depth) {
    // Nested parts of a key recurse here and not through value(), so the limit is checked again.
    // The depth carries on from the map that holds the key.
    if (depth > kCborJsonMaxDepth) return corvyn::make_error(fmt::format("nesting deeper than {} levels", kCborJsonMaxDepth));
    auto head = read_head();
    if (!head) return corvyn::make_error(head.error());
    // Writes the content of an array or a map. A map's count is one of pairs, so with `pairs` each
    // turn reads two items: {1: 2, 3: 4} takes two turns.
    auto items = [&](bool pairs) -> corvyn::Result<void> {
      for (std::uint64_t i = 0; head->indefinite() ? !at_break() : i < head->argument; ++i) {
        if (i > 0) out += ", ";
        if (auto item = write_diagnostic(out, depth + 1); !item) return item;
        if (pairs) {
          out += ": ";
          if (auto second = write_diagnostic(out, depth + 1); !second) return second;
        }
      }
      if (head->indefinite()) ++pos_;
      return {};
    };
    switch (head->major) {
      case kUnsigned: fmt::format_to(std::back_inserter(out), "{}", head->argument); return {};
      case kNegative: out += negative_text(head->argument); return {};
      case kBytes: {
        auto bytes = string_body(*head);
        if (!bytes) return corvyn::make_error(bytes.error());
        out += "h'";
        out += hex_of(*bytes);
        out += '\'';
        return {};
      }
      case kText: {
        auto text = string_body(*head);
        if (!text) return corvyn::make_error(text.error());
        out += '"';
        out += *text;
        out += '"';
        return {};
      }
      case kArray: {
        out += '[';
        if (auto listed = items(false); !listed) return listed;
        out += ']';
        return {};
      }
      case kMap: {
        out += '{';
        if (auto listed = items(true); !listed) return listed;
        out += '}';
        return {};
      }
      case kTag: {
        fmt::format_to(std::back_inserter(out), "{}(", head->argument);
        if (auto content = write_diagnostic(out, depth + 1); !content) return content;
        out += ')';
        return {};
      }
      case kSimple: return write_simple(out, *head);
    }
    return corvyn::make_error("unknown major type");
  }

  corvyn::Result<void> write_simple(std::string& out, const Head& head) {
    switch (head.info) {
      case 20: out += "false"; return {};
      case 21: out += "true"; return {};
      case 22: out += "null"; return {};
      case 23: out += "undefined"; return {};
      case 25:
      case 26:
      case 27: {
        auto number = simple(head);
        if (!number) return corvyn::make_error(number.error());
        out += number->is_null() ? std::string("NaN") : number->dump();
        return {};
      }
      case kIndefinite: return corvyn::make_error(fmt::format("unexpected break at byte {}", pos_ - 1));
      // Prints the argument and not info: F8 20 (hex) has info 24 and shows as simple(32).
      default: fmt::format_to(std::back_inserter(out), "simple({})", head.argument); return {};
    }
  }

  std::span<const std::uint8_t> bytes_;
  CborKeyNames names_;
  std::size_t pos_ = 0;
};

}  // namespace

// Converts the first item only; bytes behind it are cut off by first(*length) and are no error.
corvyn::Result<corvyn::Json> cbor_to_json(std::span<const std::uint8_t> bytes, CborKeyNames keys) {
  // The walk refuses lengths and counts the bytes cannot hold before anything is read or reserved.
  auto length = corvyn::check_cbor_bounds(bytes, kCborJsonMaxDepth);
  if (!length) return corvyn::make_error(length.error());
  Reader reader(bytes.first(*length), keys);
  return reader.value(0);
}

namespace fido {

// Drops the error text, so a caller that has to show the reason needs cbor_to_json.
std::optional<corvyn::Json> decode_cbor_for_display(std::span<const std::uint8_t> bytes) {
  auto json = cbor_to_json(bytes, CborKeyNames::GetInfoLabels);
  if (!json) return std::nullopt;
  return std::move(*json);
}

}  // namespace fido
}  // namespace qxv_fido_core
