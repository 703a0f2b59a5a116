/*
 * Serialises authenticator data and the credential block that can be embedded in it. For a
 * registration, the block is built first and then handed to auth_data, which sets the AT and ED
 * flags itself from the parts present, so callers pass only the others.
 */
#include "virtual_key/auth_data.h"

namespace virtual_key {

Bytes auth_data(std::span<const std::uint8_t> rp_id_hash, std::uint8_t flags, std::uint32_t sign_count,
                const std::optional<Bytes>& attested_credential, const std::optional<Cbor>& extensions) {
  Bytes out(rp_id_hash.begin(), rp_id_hash.end());
  if (attested_credential) flags |= kFlagAt;
  if (extensions) flags |= kFlagEd;
  out.push_back(flags);
  // Highest byte first: a count of 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sign_count >> shift));
  if (attested_credential) out.insert(out.end(), attested_credential->begin(), attested_credential->end());
  if (extensions) {
    Bytes ext = extensions->encode();
    out.insert(out.end(), ext.begin(), ext.end());
  }
  return out;
}

Bytes attested_credential_data(std::span<const std::uint8_t> aaguid, const Credential& credential) {
  Bytes out(aaguid.begin(), aaguid.end());
  // Length as two big-endian bytes: 300 becomes 01 2C.
  out.push_back(static_cast<std::uint8_t>(credential.id.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(credential.id.size()));
  out.insert(out.end(), credential.id.begin(), credential.id.end());
  Bytes cose = credential.key.cose_public(credential.key.alg()).encode();
  out.insert(out.end(), cose.begin(), cose.end());
  return out;
}

}  // namespace virtual_key
