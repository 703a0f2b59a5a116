/*
 * Turns Cbor value trees into bytes and bytes back into trees. Encoding recurses through the tree,
 * writing a head and then the payload of each item, while decoding moves one cursor over the input
 * and builds containers from their finished children. Integers keep their raw 64-bit argument in
 * both directions, so values outside int64 survive a round trip. Maps stay in insertion order in
 * memory and are sorted during encoding, so a map that arrived unsorted encodes to different
 * bytes. Tags, floats, indefinite lengths, duplicate map keys and deep nesting are decoding
 * errors.
 */
#include "virtual_key/cbor.h"

#include <algorithm>
#include <limits>

namespace virtual_key {

Cbor::Cbor(std::int64_t v) {
  if (v >= 0) {
    type_ = Type::Unsigned;
    uint_ = static_cast<std::uint64_t>(v);
  } else {
    type_ = Type::Negative;
    // A negative value is kept as n, meaning -1 - n, so -5 is stored as 4. Adding 1 before
    // negating keeps INT64_MIN in range, where a plain -v would overflow.
    uint_ = static_cast<std::uint64_t>(-(v + 1));
  }
}

Cbor Cbor::array(std::vector<Cbor> items) {
  Cbor c;
  c.type_ = Type::Array;
  c.items_ = std::move(items);
  return c;
}

Cbor Cbor::map(std::vector<Pair> entries) {
  Cbor c;
  c.type_ = Type::Map;
  // Going through set() means a repeated key keeps its first position and takes its last value.
  for (auto& [k, v] : entries) c.set(std::move(k), std::move(v));
  return c;
}

Cbor Cbor::negative_raw(std::uint64_t n) {
  Cbor c;
  c.type_ = Type::Negative;
  c.uint_ = n;
  return c;
}

// Clamps to the nearest int64 limit instead of wrapping. A value that is not an integer gives 0,
// so test is_int() first where 0 has a meaning.
std::int64_t Cbor::as_int() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (type_ == Type::Unsigned) return uint_ > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(uint_);
  if (type_ == Type::Negative) return uint_ > kMax ? std::numeric_limits<std::int64_t>::min() : -1 - static_cast<std::int64_t>(uint_);
  return 0;
}

// Linear search that skips keys of other types. The result points into entries_, so a later set()
// that adds an entry can invalidate it.
const Cbor* Cbor::find(std::int64_t key) const {
  for (const auto& [k, v] : entries_)
    if (k.is_int() && k.as_int() == key) return &v;
  return nullptr;
}

const Cbor* Cbor::find(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k.is_text() && k.as_text() == key) return &v;
  return nullptr;
}

Cbor& Cbor::set(Cbor key, Cbor value) {
  // Lets a default-constructed null value be filled as a map directly.
  type_ = Type::Map;
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}

// Map entries are compared in stored order, so {1: a, 2: b} and {2: b, 1: a} are unequal although
// they encode to the same bytes.
bool Cbor::operator==(const Cbor& o) const {
  return type_ == o.type_ && uint_ == o.uint_ && bool_ == o.bool_ && bytes_ == o.bytes_ && text_ == o.text_ &&
         items_ == o.items_ && entries_ == o.entries_;
}

namespace {

// Values below 24 sit in the low five bits of the first byte; larger ones follow big-endian in the
// smallest width that fits. Major 0 with 500 gives 0x19 0x01 0xf4.
void put_head(Bytes& out, std::uint8_t major, std::uint64_t v) {
  const auto m = static_cast<std::uint8_t>(major << 5);
  if (v < 24) {
    out.push_back(static_cast<std::uint8_t>(m | v));
    return;
  }
  int n = v <= 0xff ? 1 : v <= 0xffff ? 2 : v <= 0xffffffffULL ? 4 : 8;
  out.push_back(static_cast<std::uint8_t>(m | (n == 1 ? 24 : n == 2 ? 25 : n == 4 ? 26 : 27)));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void encode_into(const Cbor& c, Bytes& out) {
  switch (c.type()) {
    case Cbor::Type::Unsigned: put_head(out, 0, c.raw_uint()); break;
    case Cbor::Type::Negative: put_head(out, 1, c.raw_uint()); break;
    case Cbor::Type::Bytes:
      put_head(out, 2, c.as_bytes().size());
      out.insert(out.end(), c.as_bytes().begin(), c.as_bytes().end());
      break;
    case Cbor::Type::Text:
      put_head(out, 3, c.as_text().size());
      out.insert(out.end(), c.as_text().begin(), c.as_text().end());
      break;
    case Cbor::Type::Array:
      put_head(out, 4, c.items().size());
      for (const auto& item : c.items()) encode_into(item, out);
      break;
    case Cbor::Type::Map: {
      std::vector<std::pair<Bytes, Bytes>> encoded;
      // Keys are sorted in encoded form, which gives one order across key types: 10 (0x0a) comes
      // before -1 (0x20), and both before "a" (0x61 0x61).
      for (const auto& [k, v] : c.entries()) encoded.emplace_back(k.encode(), v.encode());
      std::sort(encoded.begin(), encoded.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
        return a.first < b.first;
      });
      put_head(out, 5, encoded.size());
      for (const auto& [k, v] : encoded) {
        out.insert(out.end(), k.begin(), k.end());
        out.insert(out.end(), v.begin(), v.end());
      }
      break;
    }
    case Cbor::Type::Bool: out.push_back(c.as_bool() ? 0xf5 : 0xf4); break;
    case Cbor::Type::Null: out.push_back(0xf6); break;
  }
}

// A cursor over borrowed bytes. pos never passes data.size(), so data.size() - pos cannot wrap.
// After an error the depth is not restored, so a failed Reader must not be reused.
struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  int depth = 0;

  corvyn::Result<std::uint64_t> argument(std::uint8_t info) {
    if (info < 24) return std::uint64_t{info};
    if (info > 27) return corvyn::make_error("CBOR: unsupported length encoding");
    // Codes 24 to 27 stand for 1, 2, 4 and 8 following bytes. A longer form than needed is
    // accepted here.
    const std::size_t n = std::size_t{1} << (info - 24);
    if (data.size() - pos < n) return corvyn::make_error("CBOR: truncated");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data[pos++];
    return v;
  }

  corvyn::Result<Cbor> item() {
    if (pos >= data.size()) return corvyn::make_error("CBOR: truncated");
    // Bounds the recursion: an integer inside 15 arrays is accepted, inside 16 it is refused.
    if (++depth > 16) return corvyn::make_error("CBOR: nested too deeply");
    const std::uint8_t first = data[pos++];
    const std::uint8_t major = first >> 5;
    const std::uint8_t info = first & 0x1f;
    auto done = [this](Cbor c) -> corvyn::Result<Cbor> {
      --depth;
      return c;
    };
    if (major == 7) {
      if (info == 20 || info == 21) return done(Cbor(info == 21));
      if (info == 22) return done(Cbor());
      return corvyn::make_error("CBOR: unsupported simple value or float");
    }
    auto arg = argument(info);
    if (!arg) return corvyn::make_error(arg.error());
    const std::uint64_t v = *arg;
    switch (major) {
      case 0: return done(Cbor(v));
      case 1: return done(Cbor::negative_raw(v));
      case 2:
      case 3: {
        // Comparing with the bytes left, before any cast or addition, keeps a huge length from
        // overflowing pos.
        if (v > data.size() - pos) return corvyn::make_error("CBOR: truncated string");
        auto begin = data.begin() + static_cast<std::ptrdiff_t>(pos);
        pos += static_cast<std::size_t>(v);
        if (major == 2) return done(Cbor(Bytes(begin, begin + static_cast<std::ptrdiff_t>(v))));
        return done(Cbor(std::string(begin, begin + static_cast<std::ptrdiff_t>(v))));
      }
      case 4: {
        // An element takes at least one byte, so a count above the bytes left fails before any
        // element is read.
        if (v > data.size() - pos) return corvyn::make_error("CBOR: truncated array");
        std::vector<Cbor> items;
        for (std::uint64_t i = 0; i < v; ++i) {
          auto it = item();
          if (!it) return corvyn::make_error(it.error());
          items.push_back(std::move(*it));
        }
        return done(Cbor::array(std::move(items)));
      }
      case 5: {
        if (v > data.size() - pos) return corvyn::make_error("CBOR: truncated map");
        Cbor m = Cbor::map();
        for (std::uint64_t i = 0; i < v; ++i) {
          auto k = item();
          if (!k) return corvyn::make_error(k.error());
          auto val = item();
          if (!val) return corvyn::make_error(val.error());
          // set() would silently replace the earlier value. Decoded keys are compared, so 0x01 and
          // 0x18 0x01 count as the same key.
          for (const auto& [ek, ev] : m.entries())
            if (ek == *k) return corvyn::make_error("CBOR: duplicate map key");
          m.set(std::move(*k), std::move(*val));
        }
        return done(std::move(m));
      }
      default: return corvyn::make_error("CBOR: tags are not supported");
    }
  }
};

}  // namespace

Bytes Cbor::encode() const {
  Bytes out;
  encode_into(*this, out);
  return out;
}

// With `consumed`, bytes after the item are accepted and *consumed receives the number of bytes
// the item took. It is left untouched when decoding fails.
corvyn::Result<Cbor> decode_cbor(std::span<const std::uint8_t> data, std::size_t* consumed) {
  Reader reader{data};
  auto value = reader.item();
  if (!value) return corvyn::make_error(value.error());
  if (consumed != nullptr) {
    *consumed = reader.pos;
  } else if (reader.pos != data.size()) {
    return corvyn::make_error("CBOR: trailing bytes");
  }
  return value;
}

}  // namespace virtual_key
