/*
 * Verifies ES256 and EdDSA signatures with OpenSSL. The overload for raw bytes loads the key and
 * hands over to the one for an OpenSSL key. Both answer nullopt when a usable key or a known
 * algorithm is lacking, and false when the signature does not hold or the key does not suit the
 * algorithm.
 */
#include "model/signature_verifier.h"

#include <openssl/evp.h>

#include <memory>

namespace qxv_fido_core::fido {

std::optional<bool> verify_signature(std::int64_t alg, EVP_PKEY* key, std::span<const std::uint8_t> message,
                                     std::span<const std::uint8_t> signature) {
  if (!key) return std::nullopt;
  const EVP_MD* digest = nullptr;
  if (alg == kCoseAlgEs256) {
    // Only a P-256 key makes an ES256 signature: any other key type or curve cannot have signed it.
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[32] = {};
    std::size_t group_length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &group_length) != 1) return false;
    // Two names for one curve; OpenSSL can report either.
    if (std::string_view(group, group_length) != "prime256v1" && std::string_view(group, group_length) != "P-256") {
      return false;
    }
    digest = EVP_sha256();
  } else if (alg == kCoseAlgEdDsa) {
    // digest stays null, as OpenSSL demands for Ed25519, which hashes internally.
    if (!EVP_PKEY_is_a(key, "ED25519")) return false;
  } else {
    return std::nullopt;
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) != 1) return false;
  // A mismatch gives 0 and other errors may be negative, so only 1 counts.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<bool> verify_signature(std::int64_t alg, std::span<const std::uint8_t> raw_public_key,
                                     std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  // Checked before the narrowing cast, which would turn 4294967289 into -7.
  if (alg != kCoseAlgEs256 && alg != kCoseAlgEdDsa) return std::nullopt;
  const auto key = load_raw_public_key(static_cast<std::int32_t>(alg), raw_public_key);
  if (!key) return std::nullopt;
  return verify_signature(alg, key.get(), message, signature);
}

}  // namespace qxv_fido_core::fido
