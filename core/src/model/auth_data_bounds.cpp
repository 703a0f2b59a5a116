#include "model/auth_data_bounds.h"

#include <fmt/format.h>

#include <optional>

#include "corvyn/cbor_bounds.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::size_t kRpIdHash = 32;
constexpr std::size_t kHeader = kRpIdHash + 1 + 4;  // rpIdHash, flags, signCount
constexpr std::size_t kAaguid = 16;
constexpr std::uint8_t kFlagAttested = 0x40;
constexpr std::uint8_t kFlagExtensions = 0x80;

struct Header {
  std::uint8_t major;
  std::uint64_t argument;
  std::size_t size;  // bytes of the header itself
};

// A definite CBOR header at the start of `bytes` (which passed the bounds walk, so it is whole).
std::optional<Header> read_header(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::uint8_t info = bytes[0] & 0x1F;
  Header header{static_cast<std::uint8_t>(bytes[0] >> 5), info, 1};
  if (info < 24) return header;
  if (info > 27) return std::nullopt;
  const std::size_t width = std::size_t{1} << (info - 24);
  if (bytes.size() < 1 + width) return std::nullopt;
  header.argument = 0;
  for (std::size_t i = 0; i < width; ++i) header.argument = (header.argument << 8) | bytes[1 + i];
  header.size = 1 + width;
  return header;
}

}  // namespace

corvyn::Result<void> check_auth_data_bounds(std::span<const std::uint8_t> auth_data) {
  if (auth_data.size() < kHeader) return corvyn::make_error("authData is shorter than 37 bytes");
  const std::uint8_t flags = auth_data[kRpIdHash];
  std::size_t offset = kHeader;
  if (flags & kFlagAttested) {
    if (auth_data.size() < offset + kAaguid + 2) return corvyn::make_error("authData: attested credential data cut short");
    offset += kAaguid;
    const std::size_t id_length = std::size_t{auth_data[offset]} << 8 | auth_data[offset + 1];
    offset += 2;
    if (auth_data.size() - offset < id_length) return corvyn::make_error("authData: credential id cut short");
    offset += id_length;
    auto key = corvyn::check_cbor_bounds(auth_data.subspan(offset), corvyn::kKeyReplyCborDepth);
    if (!key) return corvyn::make_error(fmt::format("authData: credential public key: {}", key.error()));
    offset += *key;
  }
  if (flags & kFlagExtensions) {
    auto extensions = corvyn::check_cbor_bounds(auth_data.subspan(offset), corvyn::kKeyReplyCborDepth);
    if (!extensions) return corvyn::make_error(fmt::format("authData: extensions: {}", extensions.error()));
  }
  return {};
}

corvyn::Result<void> check_reply_auth_data_bounds(std::span<const std::uint8_t> body) {
  if (body.empty() || body[0] >> 5 != 5) return {};  // not a map: libfido2 refuses it itself
  const bool indefinite = (body[0] & 0x1F) == 31;
  auto map = indefinite ? std::optional<Header>(Header{5, 0, 1}) : read_header(body);
  if (!map) return {};
  std::size_t offset = map->size;
  for (std::uint64_t entry = 0; indefinite || entry < map->argument; ++entry) {
    const auto rest = body.subspan(offset);
    if (indefinite && (rest.empty() || rest[0] == 0xFF)) break;
    auto key = corvyn::check_cbor_bounds(rest, corvyn::kKeyReplyCborDepth);
    if (!key) return corvyn::make_error(key.error());
    const auto value_bytes = rest.subspan(*key);
    auto value = corvyn::check_cbor_bounds(value_bytes, corvyn::kKeyReplyCborDepth);
    if (!value) return corvyn::make_error(value.error());
    if (*key == 1 && rest[0] == 0x02) {
      auto header = read_header(value_bytes);
      if (header && header->major == 2 && (value_bytes[0] & 0x1F) != 31) {
        return check_auth_data_bounds(value_bytes.subspan(header->size, static_cast<std::size_t>(header->argument)));
      }
    }
    offset += *key + *value;
  }
  return {};
}

}  // namespace qxv_fido_core::fido
