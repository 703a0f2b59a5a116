#pragma once
// OpenSSL helpers of the virtual authenticator (and of the tests that check what it signs).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "virtual_key/cbor.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace virtual_key {

inline constexpr int kAlgEs256 = -7;
inline constexpr int kAlgEdDsa = -8;

Bytes random_bytes(std::size_t n);
Bytes sha256(std::span<const std::uint8_t> data);
Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Bytes hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::string_view info,
                  std::size_t length);
// AES-256-CBC without padding; empty result when the input is not a whole number of blocks.
Bytes aes256_cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                 std::span<const std::uint8_t> data, bool encrypt);
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);
inline std::span<const std::uint8_t> as_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A signing or key-agreement key: P-256 (ES256, ECDH) or Ed25519 (EdDSA).
class KeyPair {
 public:
  static KeyPair generate(int alg);
  // A P-256 public key from its affine coordinates; nullopt when not on the curve.
  static std::optional<KeyPair> p256_public(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y);
  // A P-256 key pair from its private scalar (32 bytes, big-endian); nullopt when out of range.
  static std::optional<KeyPair> p256_private(std::span<const std::uint8_t> d);
  // A public key from a COSE_Key map (EC2 P-256 or OKP Ed25519); nullopt when malformed.
  static std::optional<KeyPair> from_cose(const Cbor& cose);

  int alg() const { return alg_; }
  Bytes public_raw() const;        // P-256: 04 || x || y; Ed25519: 32 bytes
  Cbor cose_public(int cose_alg) const;  // COSE_Key with `cose_alg` (-7, -8, or -25 for key agreement)
  Bytes sign(std::span<const std::uint8_t> message) const;  // ES256: DER; EdDSA: 64 bytes
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;
  // ECDH: the x coordinate of the shared point (32 bytes); empty on failure.
  Bytes ecdh(const KeyPair& peer) const;
  EVP_PKEY* pkey() const { return pkey_.get(); }

 private:
  int alg_ = kAlgEs256;
  std::shared_ptr<EVP_PKEY> pkey_;
};

// A self-signed P-256 certificate (DER) for `key`, used as the U2F attestation certificate.
Bytes self_signed_certificate(const KeyPair& key, const std::string& common_name);
// A certificate (DER) for `subject_key` named by `subject` (attribute, value pairs such as {"CN", "..."}),
// signed by `issuer_key` under the name `issuer`; `ca` marks it as a certificate authority.
using DistinguishedName = std::vector<std::pair<std::string, std::string>>;
Bytes issue_certificate(const KeyPair& subject_key, const DistinguishedName& subject, const KeyPair& issuer_key,
                        const DistinguishedName& issuer, bool ca, long serial);
// Verifies `signature` over `message` with the public key of a DER certificate.
bool verify_with_certificate(std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature);

}  // namespace virtual_key
