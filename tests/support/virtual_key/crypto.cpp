/*
 * Wraps OpenSSL 3 for hashing, MACs, key derivation, AES, key pairs and X.509 certificates,
 * exchanging plain byte vectors with the callers. A KeyPair holds one EVP_PKEY and an algorithm
 * number; that number selects between the Ed25519 and P-256 paths when the key is exported, signs
 * or verifies. Keys enter by generation, from raw P-256 values or from a COSE map, which itself
 * goes through the P-256 route for EC keys. The certificate functions borrow the EVP_PKEY from a
 * KeyPair, fill in an X509 object, sign it last and return its DER encoding.
 */
#include "virtual_key/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace virtual_key {
namespace {

// The shared pointer lets copies of a KeyPair refer to one OpenSSL key, which is freed when the
// last copy goes away.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* p) { return {p, EVP_PKEY_free}; }

// One deleter type with an overload per OpenSSL type, so that Owned<T> picks the matching free
// function at compile time and early returns release their objects.
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  void operator()(EVP_MAC* c) const { EVP_MAC_free(c); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
  void operator()(EVP_KDF* c) const { EVP_KDF_free(c); }
  void operator()(X509* c) const { X509_free(c); }
  void operator()(X509_EXTENSION* c) const { X509_EXTENSION_free(c); }
  void operator()(OSSL_PARAM_BLD* c) const { OSSL_PARAM_BLD_free(c); }
  void operator()(OSSL_PARAM* c) const { OSSL_PARAM_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxDeleter>;

}  // namespace

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  // A failing generator aborts the process, so a caller never gets the zero-filled buffer in place
  // of random bytes. A request for zero bytes skips OpenSSL and returns an empty vector.
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

Bytes sha256(std::span<const std::uint8_t> data) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Owned<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  Bytes out(32);
  std::size_t len = 0;
  // OpenSSL reads a null key pointer as "no key given", and an empty span may carry one. The
  // address of this byte with length 0 passes a real, empty key instead.
  static const std::uint8_t kEmpty = 0;
  EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), params);
  EVP_MAC_update(ctx.get(), data.data(), data.size());
  EVP_MAC_final(ctx.get(), out.data(), &len, out.size());
  return out;
}

Bytes hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, std::string_view info,
                  std::size_t length) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  char digest[] = "SHA256";
  // The OSSL_PARAM constructors take non-const pointers, and the parameters refer to the buffers
  // without copying them. These copies must therefore stay alive until EVP_KDF_derive returns.
  Bytes salt_copy(salt.begin(), salt.end()), ikm_copy(ikm.begin(), ikm.end());
  std::string info_copy(info);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_copy.data(), salt_copy.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm_copy.data(), ikm_copy.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_copy.data(), info_copy.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  // Derivation can be refused, for example for a length above the HKDF limit of 255 * 32 = 8160
  // bytes; the caller then gets an empty vector.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return {};
  return out;
}

Bytes aes256_cbc(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                 std::span<const std::uint8_t> data, bool encrypt) {
  // A key that is not 32 bytes or an IV that is not 16 bytes also gives an empty result, because
  // OpenSSL reads those sizes from the raw pointers without knowing the span lengths.
  if (key.size() != 32 || iv.size() != 16 || data.size() % 16 != 0) return {};
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  // With padding off the output is as long as the input: 32 bytes in, 32 bytes out. It has to be
  // set before the final call, which would otherwise add a block or try to strip one.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // The spare block follows the EVP rule that an update may need up to one block more than its
  // input; the resize below cuts it off.
  Bytes out(data.size() + 16);
  int len = 0, tail = 0;
  EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail);
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Any algorithm other than kAlgEdDsa yields a P-256 key, while alg() still reports the number
// passed in.
KeyPair KeyPair::generate(int alg) {
  KeyPair k;
  k.alg_ = alg;
  EVP_PKEY* p = alg == kAlgEdDsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  k.pkey_ = own(p);
  return k;
}

std::optional<KeyPair> KeyPair::p256_public(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  if (x.size() != 32 || y.size() != 32) return std::nullopt;
  // 0x04 marks an uncompressed point, so the encoding is 1 + 32 + 32 = 65 bytes. The temporary
  // Bytes lives until the end of this statement, long enough for concat to copy it.
  Bytes point = concat({Bytes{0x04}, x, y});
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* p = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &p, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return std::nullopt;
  KeyPair k;
  k.alg_ = kAlgEs256;
  // Ownership is taken before the point check, so a rejected key is freed when k goes out of
  // scope.
  k.pkey_ = own(p);
  // fromdata does not check the point; a check context does.
  Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new(p, nullptr));
  if (EVP_PKEY_public_check(check.get()) != 1) return std::nullopt;
  return k;
}

std::optional<KeyPair> KeyPair::p256_private(std::span<const std::uint8_t> d) {
  if (d.size() != 32) return std::nullopt;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> scalar(BN_bin2bn(d.data(), 32, nullptr), BN_free);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                            EC_GROUP_free);
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
  // A valid scalar d satisfies 1 <= d < n, where n is the group order. Zero would give the point
  // at infinity, which is no public key, so the range is tested before the multiplication.
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0 ||
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1)
    return std::nullopt;
  // The public point d * G is computed here and stored beside the scalar, because public_raw and
  // cose_public read it back from the key.
  Bytes pub(65);
  EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), nullptr);
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get());
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* p = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &p, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return std::nullopt;
  KeyPair k;
  k.alg_ = kAlgEs256;
  k.pkey_ = own(p);
  return k;
}

std::optional<KeyPair> KeyPair::from_cose(const Cbor& cose) {
  // COSE_Key labels: 1 is the key type, -1 the curve, -2 the x coordinate (or the whole Ed25519
  // key) and -3 the y coordinate. Key type 2 is EC2, type 1 is OKP.
  const Cbor* kty = cose.find(1);
  if (kty == nullptr || !kty->is_int()) return std::nullopt;
  const Cbor* x = cose.find(-2);
  if (x == nullptr || !x->is_bytes()) return std::nullopt;
  if (kty->as_int() == 2) {
    const Cbor* crv = cose.find(-1);
    const Cbor* y = cose.find(-3);
    if (crv == nullptr || !crv->is_int() || crv->as_int() != 1 || y == nullptr || !y->is_bytes()) return std::nullopt;
    // Coordinate lengths and curve membership are left to p256_public, which returns nullopt for
    // bad ones.
    return p256_public(x->as_bytes(), y->as_bytes());
  }
  if (kty->as_int() == 1 && x->as_bytes().size() == 32) {
    EVP_PKEY* p = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, x->as_bytes().data(), 32);
    if (p == nullptr) return std::nullopt;
    KeyPair k;
    k.alg_ = kAlgEdDsa;
    k.pkey_ = own(p);
    return k;
  }
  return std::nullopt;
}

Bytes KeyPair::public_raw() const {
  if (alg_ == kAlgEdDsa) {
    Bytes out(32);
    std::size_t len = out.size();
    EVP_PKEY_get_raw_public_key(pkey_.get(), out.data(), &len);
    return out;
  }
  // 65 bytes hold the uncompressed point, and cose_public relies on that layout when it slices out
  // the coordinates.
  Bytes out(65);
  std::size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey_.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len);
  out.resize(len);
  return out;
}

Cbor KeyPair::cose_public(int cose_alg) const {
  Bytes raw = public_raw();
  if (alg_ == kAlgEdDsa) return Cbor::map({{1, 1}, {3, cose_alg}, {-1, 6}, {-2, raw}});
  // Byte 0 is the 0x04 prefix, so x occupies bytes 1 to 32 and y bytes 33 to 64.
  return Cbor::map({{1, 2},
                    {3, cose_alg},
                    {-1, 1},
                    {-2, Bytes(raw.begin() + 1, raw.begin() + 33)},
                    {-3, Bytes(raw.begin() + 33, raw.end())}});
}

Bytes KeyPair::sign(std::span<const std::uint8_t> message) const {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally and OpenSSL requires a null digest for it; ES256 signs over SHA-256.
  // verify makes the same choice, and the two must agree.
  const EVP_MD* md = alg_ == kAlgEdDsa ? nullptr : EVP_sha256();
  EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey_.get());
  std::size_t len = 0;
  // The first call only asks for the maximum size. A DER-encoded P-256 signature varies in length,
  // for example 70 bytes where up to 72 were reserved, so the second call's length trims the
  // buffer.
  EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size());
  Bytes out(len);
  EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size());
  out.resize(len);
  return out;
}

// Malformed signatures and OpenSSL errors count as a mismatch: only a return value of exactly 1 is
// success, since the call may also return negative values.
bool KeyPair::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = alg_ == kAlgEdDsa ? nullptr : EVP_sha256();
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey_.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Bytes KeyPair::ecdh(const KeyPair& peer) const {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
  // Setting the peer fails when the key types or curves differ, so mixing Ed25519 with P-256 ends
  // here with an empty result.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.pkey()) != 1) return {};
  std::size_t len = 0;
  EVP_PKEY_derive(ctx.get(), nullptr, &len);
  Bytes out(len);
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return {};
  out.resize(len);
  return out;
}

Bytes self_signed_certificate(const KeyPair& key, const std::string& common_name) {
  Owned<X509> cert(X509_new());
  // X.509 versions are stored counting from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // The validity runs 20 years of 365 days from now, 630720000 seconds, with leap days not
  // counted.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 20);
  X509_set_pubkey(cert.get(), key.pkey());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate requires. The call copies
  // the name, so the subject keeps its own.
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.pkey(), EVP_sha256());
  int len = i2d_X509(cert.get(), nullptr);
  Bytes out(static_cast<std::size_t>(len));
  // i2d_X509 moves the pointer it is given past the written bytes, hence the separate variable;
  // the earlier call with null only measures the length.
  unsigned char* p = out.data();
  i2d_X509(cert.get(), &p);
  return out;
}

namespace {

// Entries are appended in list order, and that order is part of the encoded name. An issuer list
// must therefore match the subject list of the issuing certificate for a chain to build.
void add_name(X509_NAME* name, const DistinguishedName& entries) {
  for (const auto& [attribute, value] : entries) {
    X509_NAME_add_entry_by_txt(name, attribute.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so the local extension is still freed here. A value that OpenSSL
  // cannot parse adds nothing.
  if (extension) X509_add_ext(cert, extension.get(), -1);
}

}  // namespace

// Subject and issuer keys are separate, so passing the same key and name twice makes a root. The
// issuer key has to be P-256, because the signature below uses SHA-256, which Ed25519 does not
// accept.
Bytes issue_certificate(const KeyPair& subject_key, const DistinguishedName& subject, const KeyPair& issuer_key,
                        const DistinguishedName& issuer, bool ca, long serial) {
  Owned<X509> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 20);
  X509_set_pubkey(cert.get(), subject_key.pkey());
  add_name(X509_get_subject_name(cert.get()), subject);
  add_name(X509_get_issuer_name(cert.get()), issuer);
  add_extension(cert.get(), cert.get(), NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (ca) add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes after the names, key and extensions are set, since the signature covers them
  // all.
  X509_sign(cert.get(), issuer_key.pkey(), EVP_sha256());
  int len = i2d_X509(cert.get(), nullptr);
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert.get(), &p);
  return out;
}

bool verify_with_certificate(std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature) {
  const unsigned char* p = certificate_der.data();
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size())));
  if (!cert) return false;
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // The digest is fixed to SHA-256, so a certificate with an Ed25519 key fails at this call and
  // returns false.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace virtual_key
