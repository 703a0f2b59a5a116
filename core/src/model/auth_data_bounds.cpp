/*
 * Walks authenticator data by offset, in the order its parts are laid out, and runs the CBOR
 * bounds check on the public key and the extensions embedded in it. Nothing is decoded or kept;
 * the result only says whether the parts fit. The reply variant finds the authData members and
 * passes their contents to the same walk.
 */
#include "model/auth_data_bounds.h"

#include <fmt/format.h>

#include "corvyn/cbor_bounds.h"
#include "model/cbor_members.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::size_t kRpIdHash = 32;
constexpr std::size_t kHeader = kRpIdHash + 1 + 4;  // rpIdHash, flags, signCount
constexpr std::size_t kAaguid = 16;
constexpr std::uint8_t kFlagAttested = 0x40;
constexpr std::uint8_t kFlagExtensions = 0x80;
constexpr std::uint64_t kAuthDataMember = 2;
constexpr std::uint8_t kMajorBytes = 2;

}  // namespace

corvyn::Result<void> check_auth_data_bounds(std::span<const std::uint8_t> auth_data) {
  if (auth_data.size() < kHeader) return corvyn::make_error("authData is shorter than 37 bytes");
  const std::uint8_t flags = auth_data[kRpIdHash];
  std::size_t offset = kHeader;
  if (flags & kFlagAttested) {
    // Needs 37 + 16 + 2 = 55 bytes, so that both length bytes can be read below.
    if (auth_data.size() < offset + kAaguid + 2) return corvyn::make_error("authData: attested credential data cut short");
    offset += kAaguid;
    const std::size_t id_length = std::size_t{auth_data[offset]} << 8 | auth_data[offset + 1];
    offset += 2;
    // The check above guarantees offset <= size, so the subtraction cannot wrap around.
    if (auth_data.size() - offset < id_length) return corvyn::make_error("authData: credential id cut short");
    offset += id_length;
    auto key = corvyn::check_cbor_bounds(auth_data.subspan(offset), corvyn::kKeyReplyCborDepth);
    if (!key) return corvyn::make_error(fmt::format("authData: credential public key: {}", key.error()));
    // The bounds check returns the size of the item it walked; the key has no length field of its
    // own, so this is the only way to find where the extensions start.
    offset += *key;
  }
  if (flags & kFlagExtensions) {
    auto extensions = corvyn::check_cbor_bounds(auth_data.subspan(offset), corvyn::kKeyReplyCborDepth);
    if (!extensions) return corvyn::make_error(fmt::format("authData: extensions: {}", extensions.error()));
  }
  return {};
}

corvyn::Result<void> check_reply_auth_data_bounds(std::span<const std::uint8_t> body) {
  // Every authData member, a repeated one too.
  return for_each_cbor_member(body, [](std::uint64_t key, std::span<const std::uint8_t> value) -> corvyn::Result<void> {
    if (key != kAuthDataMember) return {};
    auto header = read_cbor_header(value);
    if (!header || header->major != kMajorBytes) return {};  // not a definite byte string: libfido2 refuses it
    // Skips the byte string's header to reach its contents. The subspan is in range only because
    // the body has already passed the bounds check, which is why that is a precondition.
    return check_auth_data_bounds(value.subspan(header->size, static_cast<std::size_t>(header->argument)));
  });
}

}  // namespace qxv_fido_core::fido
