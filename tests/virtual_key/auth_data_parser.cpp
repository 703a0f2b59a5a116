/*
 * Splits authenticator data into its parts, front to back, with pos marking the next unread byte.
 * The fixed 37-byte head comes first, and its flags decide whether a credential block and an
 * extension map follow. Each length is checked before the bytes are read, and the CBOR parts go
 * through decode_cbor. The input must be used up exactly, so a part that is missing or not
 * announced by its flag makes the whole parse fail.
 */
#include "auth_data_parser.h"

namespace virtual_key::testing {

corvyn::Result<ParsedAuthData> parse_auth_data(std::span<const std::uint8_t> data) {
  // 32 bytes of relying party hash, 1 of flags and 4 of counter.
  if (data.size() < 37) return corvyn::make_error("authData shorter than 37 bytes");
  ParsedAuthData out;
  out.rp_id_hash.assign(data.begin(), data.begin() + 32);
  out.flags = data[32];
  // The counter is big-endian: 00 00 01 02 reads as 258.
  out.sign_count = (std::uint32_t{data[33]} << 24) | (std::uint32_t{data[34]} << 16) | (std::uint32_t{data[35]} << 8) |
                   data[36];
  std::size_t pos = 37;
  if (out.flags & 0x40) {
    // 16 bytes of AAGUID and 2 of credential id length, so the id starts at 37 + 18 = 55.
    if (data.size() < pos + 18) return corvyn::make_error("attested credential data truncated");
    out.aaguid.assign(data.begin() + 37, data.begin() + 53);
    const std::size_t len = (std::size_t{data[53]} << 8) | data[54];
    pos = 55;
    if (data.size() < pos + len) return corvyn::make_error("credential id truncated");
    out.credential_id.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                             data.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
    // The public key has no length field of its own. The decoder reports how many bytes it took,
    // and the extensions start right after them.
    std::size_t used = 0;
    auto key = decode_cbor(data.subspan(pos), &used);
    if (!key) return corvyn::make_error(key.error());
    out.credential_key = std::move(*key);
    pos += used;
  }
  if (out.flags & 0x80) {
    auto ext = decode_cbor(data.subspan(pos));
    if (!ext) return corvyn::make_error(ext.error());
    out.extensions = std::move(*ext);
    // Called without a count of used bytes, the decoder has to account for the whole rest, so
    // nothing is left over here.
    pos = data.size();
  }
  if (pos != data.size()) return corvyn::make_error("trailing bytes in authData");
  return out;
}

}  // namespace virtual_key::testing
