#pragma once
// Throwaway certificate chains and signed model-database tokens for tests, made with OpenSSL: a root, an
// intermediate and a signer, each with the properties a verifier checks (validity, CA flag, names, key
// kind, signature digest), and a token signed RS256 or ES256 over any payload.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mds_pki {

enum class KeyKind { Rsa2048, Rsa4096, P256, P384 };

struct CertSpec {
  std::string common_name = "Test Certificate";
  std::vector<std::string> san_dns;  // none: no subject-alternative-name extension
  std::vector<std::string> san_ip;   // IPv4 texts
  bool two_san_extensions = false;
  int ca_extensions = 0;  // how many basic-constraints extensions
  bool ca = false;        // what they say
  std::chrono::system_clock::time_point not_before = std::chrono::system_clock::now() - std::chrono::hours(24);
  std::chrono::system_clock::time_point not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
  KeyKind key = KeyKind::P256;
  bool sha384 = false;  // the issuer signs with SHA-384 instead of SHA-256
};

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};

struct Certificate {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
  std::vector<std::uint8_t> der() const;
  std::string pem() const;
  std::string key_pem() const;
};

std::shared_ptr<EVP_PKEY> make_key(KeyKind kind);
// Signed by `issuer`, or by itself when there is none.
Certificate make_certificate(const CertSpec& wanted, const Certificate* issuer = nullptr);

enum class SignatureForm { Jws, Der };

std::string base64url(std::string_view bytes);
std::string base64(const std::vector<std::uint8_t>& bytes);

// header.payload.signature; the header is {"alg":alg,"x5c":[...]} unless `header_json` is given.
std::string make_token(std::string_view alg, const std::vector<const Certificate*>& x5c, std::string_view payload,
                       EVP_PKEY* signing_key, SignatureForm form = SignatureForm::Jws,
                       std::optional<std::string> header_json = std::nullopt);

// A chain root -> intermediate -> signer ready for the verifier: signer name `signer`.
struct TestChain {
  Certificate root, intermediate, leaf;
};
struct ChainOptions {
  std::string signer = "mds.test.example";
  KeyKind root_key = KeyKind::P384;
  KeyKind leaf_key = KeyKind::P256;  // P256 for ES256, Rsa2048 for RS256
  bool sha384 = true;
};
TestChain make_chain(const ChainOptions& options = {});

// A signed token over `payload` with the chain's signer ("ES256" for an EC signer, else "RS256").
std::string sign_payload(const TestChain& chain, std::string_view payload);

}  // namespace mds_pki
