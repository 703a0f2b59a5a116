/*
 * Walks the entries of an encoded CBOR map without building a tree. for_each_cbor_member reads the
 * map's header, then has check_cbor_bounds measure each key and value to find where the next entry
 * starts. read_cbor_unsigned, built on read_cbor_header, decides whether a key is passed to the
 * visitor.
 */
#include "model/cbor_members.h"

#include "corvyn/cbor_bounds.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::uint8_t kMajorUnsigned = 0;
constexpr std::uint8_t kMajorMap = 5;
constexpr std::uint8_t kIndefinite = 31;
constexpr std::uint8_t kBreak = 0xFF;

}  // namespace

// A3 (hex) gives major type 5, argument 3, size 1; 18 20 gives argument 32, size 2.
std::optional<CborHeader> read_cbor_header(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t info = bytes[0] & 0x1F;
  CborHeader header{static_cast<std::uint8_t>(bytes[0] >> 5), info, 1};
  if (info < 24) return header;
  // 28 to 30 are reserved and 31 is the indefinite length, which has no argument to return.
  if (info > 27) return std::nullopt;
  const std::size_t width = std::size_t{1} << (info - 24);
  if (bytes.size() < 1 + width) return std::nullopt;
  header.argument = 0;
  for (std::size_t i = 0; i < width; ++i) header.argument = (header.argument << 8) | bytes[1 + i];
  header.size = 1 + width;
  return header;
}

std::optional<std::uint64_t> read_cbor_unsigned(std::span<const std::uint8_t> bytes) {
  auto header = read_cbor_header(bytes);
  if (!header || header->major != kMajorUnsigned) return std::nullopt;
  return header->argument;
}

corvyn::Result<void> for_each_cbor_member(
    std::span<const std::uint8_t> map,
    const std::function<corvyn::Result<void>(std::uint64_t key, std::span<const std::uint8_t> value)>& visit) {
  // No map is a success without visits, so a caller that requires a member must note whether it
  // was visited.
  if (map.empty() || map[0] >> 5 != kMajorMap) return {};
  const bool indefinite = (map[0] & 0x1F) == kIndefinite;
  std::uint64_t entries = 0;
  std::size_t offset = 1;
  if (!indefinite) {
    auto header = read_cbor_header(map);
    if (!header) return {};
    entries = header->argument;
    offset = header->size;
  }
  for (std::uint64_t entry = 0; indefinite || entry < entries; ++entry) {
    const auto rest = map.subspan(offset);
    if (indefinite && (rest.empty() || rest[0] == kBreak)) break;
    auto key_length = corvyn::check_cbor_bounds(rest, corvyn::kKeyReplyCborDepth);
    if (!key_length) return corvyn::make_error(key_length.error());
    const auto value = rest.subspan(*key_length);
    auto value_length = corvyn::check_cbor_bounds(value, corvyn::kKeyReplyCborDepth);
    if (!value_length) return corvyn::make_error(value_length.error());
    // An entry with another kind of key is skipped but still measured, since the offset below must
    // move past it.
    if (auto key = read_cbor_unsigned(rest)) {
      if (auto visited = visit(*key, value.first(*value_length)); !visited) return visited;
    }
    offset += *key_length + *value_length;
  }
  return {};
}

}  // namespace qxv_fido_core::fido
