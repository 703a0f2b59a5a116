/*
 * Makes keys, X.509 certificates and signed tokens with OpenSSL. Each certificate gets a fresh key
 * and is signed with its issuer's key or its own, so a chain has to be built from the root
 * downwards. A token embeds the certificates as DER in its header, signs the encoded header and
 * payload, and for EC keys converts the signature to the form JWS expects. Results checked with
 * require turn into std::runtime_error, which fails the calling test.
 */
#include "mds_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace mds_pki {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("mds_pki: ") + what);
}

void set_time(ASN1_TIME* field, std::chrono::system_clock::time_point when) {
  require(ASN1_TIME_set(field, std::chrono::system_clock::to_time_t(when)) != nullptr, "time");
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". Calling this twice
// with the same nid adds a second extension and doesn't replace the first, which is how duplicates
// are made.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "extension");
  // Position -1 appends. The certificate takes a copy, so the local extension still has to be
  // freed.
  require(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// Takes over the BIO and frees it. The data pointer refers to the BIO's own buffer, so the text is
// copied out first.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

}  // namespace

std::shared_ptr<EVP_PKEY> make_key(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::Rsa2048: key = EVP_RSA_gen(2048); break;
    case KeyKind::Rsa4096: key = EVP_RSA_gen(4096); break;
    case KeyKind::P256: key = EVP_EC_gen("P-256"); break;
    case KeyKind::P384: key = EVP_EC_gen("P-384"); break;
  }
  // Catches a failed generation as well as a kind that no case handles, since key then stays null.
  require(key != nullptr, "key");
  return {key, PkeyDeleter{}};
}

// An issuer must hold both its certificate, for the name, and its private key, for the signature.
Certificate make_certificate(const CertSpec& wanted, const Certificate* issuer) {
  Certificate out;
  out.key = make_key(wanted.key);
  out.cert.reset(X509_new(), X509Deleter{});
  X509* cert = out.cert.get();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  require(X509_set_version(cert, 2) == 1, "version");
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, for example 0xF3 becomes 0x73. DER integers are signed, so a set top bit
  // would need an extra zero byte in front and make the serial 17 bytes long.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  set_time(X509_getm_notBefore(cert), wanted.not_before);
  set_time(X509_getm_notAfter(cert), wanted.not_after);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Corvyn Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(wanted.common_name.c_str()), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert.get() : cert;
  // A self-signed certificate copies its own subject here, so the subject entries must already be
  // in place.
  require(X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert)) == 1, "issuer");
  require(X509_set_pubkey(cert, out.key.get()) == 1, "public key");
  // Zero leaves the extension out altogether; two gives a certificate with a duplicate.
  for (int i = 0; i < wanted.ca_extensions; ++i)
    add_extension(cert, issuer_cert, NID_basic_constraints, wanted.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (!wanted.san_dns.empty() || !wanted.san_ip.empty()) {
    std::string names;
    for (const auto& dns : wanted.san_dns) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : wanted.san_ip) names += (names.empty() ? "IP:" : ",IP:") + ip;
    add_extension(cert, issuer_cert, NID_subject_alt_name, names);
    if (wanted.two_san_extensions) add_extension(cert, issuer_cert, NID_subject_alt_name, names);
  }
  EVP_PKEY* signer = issuer ? issuer->key.get() : out.key.get();
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it. Success is the signature's size, hence the test for more than zero.
  require(X509_sign(cert, signer, wanted.sha384 ? EVP_sha384() : EVP_sha256()) > 0, "sign");
  return out;
}

std::vector<std::uint8_t> Certificate::der() const {
  unsigned char* data = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer itself, and it has to go back through
  // OPENSSL_free.
  const int length = i2d_X509(cert.get(), &data);
  require(length > 0, "der");
  std::vector<std::uint8_t> bytes(data, data + length);
  OPENSSL_free(data);
  return bytes;
}

std::string Certificate::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  return bio_text(bio);
}

std::string Certificate::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the private key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Five bytes give 4 * 2 + 1 = 9, and the resize below drops the NUL to
  // leave 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Turns standard Base64 into the unpadded URL alphabet: the bytes FB FF encode to "+/8=" and come
// out as "-_8".
std::string base64url(std::string_view bytes) {
  std::string text = base64(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// A given header_json replaces the whole header, so alg and x5c are then ignored. The signature
// follows signing_key alone, which lets a test make a header that disagrees with it.
std::string make_token(std::string_view alg, const std::vector<const Certificate*>& x5c, std::string_view payload,
                       EVP_PKEY* signing_key, SignatureForm form, std::optional<std::string> header_json) {
  std::string header;
  if (header_json) {
    header = *header_json;
  } else {
    header = "{\"alg\":\"" + std::string(alg) + "\",\"typ\":\"JWT\",\"x5c\":[";
    // The entries of x5c use standard Base64 with padding, unlike the three parts of the token.
    for (std::size_t i = 0; i < x5c.size(); ++i) header += (i ? ",\"" : "\"") + base64(x5c[i]->der()) + "\"";
    header += "]}";
  }
  const std::string signed_input = base64url(header) + "." + base64url(payload);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  require(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, signing_key) == 1, "sign init");
  std::size_t length = 0;
  const auto* input = reinterpret_cast<const unsigned char*>(signed_input.data());
  // The first call only reports the largest possible size. A DER-encoded ECDSA signature varies in
  // length, so the second call updates length and the vector is trimmed to it.
  require(EVP_DigestSign(ctx, nullptr, &length, input, signed_input.size()) == 1, "sign size");
  std::vector<unsigned char> signature(length);
  require(EVP_DigestSign(ctx, signature.data(), &length, input, signed_input.size()) == 1, "sign");
  signature.resize(length);
  EVP_MD_CTX_free(ctx);
  // OpenSSL yields a DER sequence, whereas ES256 wants r and s side by side at 32 bytes each.
  // BN_bn2binpad fills short values with leading zeros. The 64 bytes suit a P-256 key only; the
  // Der form skips this step and keeps OpenSSL's encoding.
  if (EVP_PKEY_get_base_id(signing_key) == EVP_PKEY_EC && form == SignatureForm::Jws) {
    const unsigned char* p = signature.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size()));
    require(sig != nullptr, "ecdsa");
    std::vector<unsigned char> raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    signature = raw;
  }
  return signed_input + "." +
         base64url(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

TestChain make_chain(const ChainOptions& options) {
  TestChain chain;
  CertSpec root;
  root.common_name = "Corvyn Test Metadata Root";
  root.ca = true;
  root.ca_extensions = 1;
  root.key = options.root_key;
  root.sha384 = options.sha384;
  root.not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 20);
  chain.root = make_certificate(root);
  // Copies the root's CA flag, key kind, digest and dates, so only the name differs.
  CertSpec intermediate = root;
  intermediate.common_name = "Corvyn Test Metadata Intermediate";
  chain.intermediate = make_certificate(intermediate, &chain.root);
  CertSpec leaf;
  leaf.common_name = options.signer;
  // The signer's name goes into both the common name and the alternative names. The leaf carries
  // no basic-constraints extension, as ca_extensions stays 0.
  leaf.san_dns = {options.signer};
  leaf.key = options.leaf_key;
  leaf.sha384 = options.sha384;
  leaf.not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 10);
  chain.leaf = make_certificate(leaf, &chain.intermediate);
  return chain;
}

std::string sign_payload(const TestChain& chain, std::string_view payload) {
  const bool ec = EVP_PKEY_get_base_id(chain.leaf.key.get()) == EVP_PKEY_EC;
  // The signer comes first, then its issuer. The root is left out, so a verifier must already have
  // it.
  return make_token(ec ? "ES256" : "RS256", {&chain.leaf, &chain.intermediate}, payload, chain.leaf.key.get());
}

}  // namespace mds_pki
