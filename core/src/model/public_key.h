#pragma once
// Credential public keys: read from the COSE_Key a key sends, in the raw form the application shows and takes
// back (P-256: 0x04 || x || y; Ed25519: the 32-byte key), as OpenSSL keys, and as PEM text.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qxv_fido_core::fido {

inline constexpr std::int32_t kCoseAlgEs256 = -7;
inline constexpr std::int32_t kCoseAlgEdDsa = -8;

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// A credential key as the application reports it. `alg` is -7 (P-256), -8 (Ed25519) or 0 for any other type,
// in which case `raw` holds the COSE_Key bytes as the key sent them.
struct CredentialPublicKey {
  std::int32_t alg = 0;
  Bytes raw;
};

// Reads an encoded COSE_Key. Fails only when the bytes are not one well-formed CBOR map; a map of another key
// type reads as alg 0.
corvyn::Result<CredentialPublicKey> read_cose_public_key(std::span<const std::uint8_t> cose_key);

// The OpenSSL key of a raw key of algorithm `alg` (-7 or -8); nullptr when it does not load.
EvpPkey load_raw_public_key(std::int32_t alg, std::span<const std::uint8_t> raw);

// SubjectPublicKeyInfo in PEM armour ("-----BEGIN PUBLIC KEY-----"); empty when the key does not load.
std::string public_key_pem(std::int32_t alg, std::span<const std::uint8_t> raw);

}  // namespace qxv_fido_core::fido
