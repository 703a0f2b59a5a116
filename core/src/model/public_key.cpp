/*
 * Converts a credential public key from its COSE_Key encoding to raw bytes, from raw bytes to an
 * OpenSSL key, and from there to PEM. Reading sorts a key into P-256, Ed25519 or neither, and the
 * resulting alg tells the loader how to take the raw bytes. A key of neither type gets alg 0,
 * which the loader refuses, so its PEM text is empty.
 */
#include "model/public_key.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include "transport/cbor_item.h"

namespace qxv_fido_core::fido {
namespace {

// COSE_Key labels and values (RFC 9053).
constexpr std::int64_t kLabelKty = 1;
constexpr std::int64_t kLabelAlg = 3;
constexpr std::int64_t kLabelCrv = -1;
constexpr std::int64_t kLabelX = -2;
constexpr std::int64_t kLabelY = -3;
constexpr std::int64_t kKtyOkp = 1;
constexpr std::int64_t kKtyEc2 = 2;
constexpr std::int64_t kCrvP256 = 1;
constexpr std::int64_t kCrvEd25519 = 6;
constexpr std::size_t kCoordinateSize = 32;

std::optional<std::int64_t> int_value(const cbor_item_t* item) {
  if (!item) return std::nullopt;
  if (cbor_isa_uint(item)) {
    const auto value = cbor_get_int(item);
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (cbor_isa_negint(item)) {
    const auto value = cbor_get_int(item);
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    // CBOR stores the negative number -1 - n as n: a stored 6 is -7, the ES256 algorithm. The
    // limit above keeps the result from falling below INT64_MIN.
    return -1 - static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// The member `label` when it is absent or equals `wanted`.
bool absent_or(const cbor_item_t* map, std::int64_t label, std::int64_t wanted) {
  const cbor_item_t* item = cbor_map_find(map, label);
  // A member that is there but is no integer reads as nullopt, which equals no number, so it
  // counts as a mismatch.
  return !item || int_value(item) == wanted;
}

}  // namespace

void EvpPkeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

corvyn::Result<CredentialPublicKey> read_cose_public_key(std::span<const std::uint8_t> cose_key) {
  auto decoded = cbor_decode(cose_key);
  if (!decoded) return corvyn::make_error(decoded.error());
  const cbor_item_t* map = decoded->get();
  if (!cbor_isa_map(map)) return corvyn::make_error("the credential public key is not a CBOR map");

  const auto kty = int_value(cbor_map_find(map, kLabelKty));
  const auto crv = int_value(cbor_map_find(map, kLabelCrv));
  const auto x = cbor_bytes_of(cbor_map_find(map, kLabelX));
  if (kty == kKtyEc2 && crv == kCrvP256 && absent_or(map, kLabelAlg, kCoseAlgEs256)) {
    const auto y = cbor_bytes_of(cbor_map_find(map, kLabelY));
    if (x.size() == kCoordinateSize && y.size() == kCoordinateSize) {
      // The raw form is 1 + 32 + 32 = 65 bytes, the size load_raw_public_key insists on.
      CredentialPublicKey key{kCoseAlgEs256, {0x04}};
      key.raw.insert(key.raw.end(), x.begin(), x.end());
      key.raw.insert(key.raw.end(), y.begin(), y.end());
      return key;
    }
  }
  if (kty == kKtyOkp && crv == kCrvEd25519 && absent_or(map, kLabelAlg, kCoseAlgEdDsa) && x.size() == kCoordinateSize) {
    return CredentialPublicKey{kCoseAlgEdDsa, Bytes(x.begin(), x.end())};
  }
  // Also reached by a P-256 or Ed25519 key with another alg or a coordinate of the wrong size,
  // such as a 31-byte x.
  return CredentialPublicKey{0, Bytes(cose_key.begin(), cose_key.end())};
}

EvpPkey load_raw_public_key(std::int32_t alg, std::span<const std::uint8_t> raw) {
  if (alg == kCoseAlgEdDsa) {
    if (raw.size() != kCoordinateSize) return nullptr;
    return EvpPkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  }
  if (alg != kCoseAlgEs256 || raw.size() != 1 + 2 * kCoordinateSize || raw[0] != 0x04) return nullptr;

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                   EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // The parameters below only point at group and point, so both buffers must live until
  // EVP_PKEY_fromdata has run. The length 0 given for group makes OpenSSL measure the string
  // itself.
  char group[] = "P-256";
  Bytes point(raw.begin(), raw.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  // A point that is not on the curve is refused here.
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return EvpPkey(key);
}

std::string public_key_pem(std::int32_t alg, std::span<const std::uint8_t> raw) {
  const auto key = load_raw_public_key(alg, raw);
  if (!key) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own memory, so the text is copied before bio is freed on return.
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace qxv_fido_core::fido
