/*
 * Checks a signed metadata token and returns its decoded payload only when the checks have passed.
 * The token is split, its header yields the algorithm and the certificates, and these are checked
 * from the signer upwards until the last one is tied to the trust anchor. Only then are the
 * signer's name and the signature over the first two parts checked, using the key of the first
 * certificate. The first failing step ends the run with its own reason, so the order of the steps
 * decides which error is reported.
 */
#include "mds/mds_verify.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "corvyn/base64.h"
#include "corvyn/json.h"
#include "corvyn/trim.h"
#include "mds/jws.h"

namespace corvyn_key_manager_lib::mds {
namespace {

// These deleters pair each OpenSSL type with its own free function, so the many early returns
// below release what the smart pointers hold.
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct Asn1TimeFree {
  void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
struct BasicConstraintsFree {
  void operator()(BASIC_CONSTRAINTS* p) const { BASIC_CONSTRAINTS_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

corvyn::Error failure(std::string_view reason) { return corvyn::make_error(mds_verification_error(reason)); }

X509Ptr parse_certificate(std::span<const std::uint8_t> der) {
  // d2i_X509 moves p past the bytes it consumed, which is what lets the check below detect
  // trailing data.
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != der.data() + der.size()) return nullptr;  // bytes after the certificate
  return cert;
}

// Only A to Z are folded, whatever the locale; the size check comes first because std::equal reads
// as many characters from b as a has.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The view borrows the bytes of s and must not outlive it. It uses the stored length, so an
// embedded zero byte stays part of the text and cannot shorten a name to a match.
std::string_view asn1_text(const ASN1_STRING* s) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

bool is_signer(X509* cert, std::string_view signer_name) {
  const int san = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1);
  // The second search starts after the first hit, so a negative result means there is no other
  // such extension.
  const bool one_san = san >= 0 && X509_get_ext_by_NID(cert, NID_subject_alt_name, san) < 0;
  if (one_san) {
    X509_EXTENSION* ext = X509_get_ext(cert, san);
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)));
    if (names) {
      for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS && equals_ignoring_ascii_case(asn1_text(name->d.dNSName), signer_name)) return true;
      }
      // A single extension that parses is decisive: the common names below are not consulted, even
      // when it holds no DNS name.
      return false;
    }
  }
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    const int type = ASN1_STRING_type(value);
    // Other string types are skipped because their bytes may not be ASCII compatible; a BMPString,
    // for instance, takes two bytes per character.
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_NUMERICSTRING && type != V_ASN1_PRINTABLESTRING &&
        type != V_ASN1_IA5STRING)
      continue;
    const auto text = asn1_text(value);
    if (is_valid_utf8(text) && equals_ignoring_ascii_case(text, signer_name)) return true;
  }
  return false;
}

// Exactly one basic-constraints extension, and it says CA.
bool is_ca(X509* cert) {
  const int first = X509_get_ext_by_NID(cert, NID_basic_constraints, -1);
  if (first < 0 || X509_get_ext_by_NID(cert, NID_basic_constraints, first) >= 0) return false;
  std::unique_ptr<BASIC_CONSTRAINTS, BasicConstraintsFree> constraints(
      static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(X509_get_ext(cert, first))));
  return constraints && constraints->ca;
}

// notBefore <= now <= notAfter, both ends included.
bool within_validity(X509* cert, const ASN1_TIME* now) {
  const ASN1_TIME* not_before = X509_get0_notBefore(cert);
  const ASN1_TIME* not_after = X509_get0_notAfter(cert);
  if (!not_before || !not_after) return false;
  const int after_start = ASN1_TIME_compare(not_before, now);
  const int before_end = ASN1_TIME_compare(now, not_after);
  // ASN1_TIME_compare returns -1, 0 or 1, and -2 on error. The error value would pass the <= 0
  // tests, so it is excluded explicitly.
  return after_start != -2 && before_end != -2 && after_start <= 0 && before_end <= 0;
}

bool digest_verify(EVP_PKEY* key, std::span<const std::uint8_t> signature, std::string_view signed_input) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // Only 1 means a valid signature; 0 is a mismatch and negative values are errors, so the result
  // must not be used as a plain truth value.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_input.data()), signed_input.size()) == 1;
}

bool verify_rs256(EVP_PKEY* key, std::span<const std::uint8_t> signature, std::string_view signed_input) {
  // digest_verify takes the signature scheme from the key, so the key type is matched to the
  // header's algorithm here. RSA sizes from 2048 to 8192 bits are accepted, both ends included.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  const int bits = EVP_PKEY_get_bits(key);
  if (bits < 2048 || bits > 8192) return false;
  return digest_verify(key, signature, signed_input);
}

// ES256 signatures are the 64 bytes r || s; the DER form is not accepted.
bool verify_es256(EVP_PKEY* key, std::span<const std::uint8_t> signature, std::string_view signed_input) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC || signature.size() != 64) return false;
  char group[64] = {};
  // Other curves are refused even if their signatures also have 64 bytes; prime256v1 is OpenSSL's
  // name for P-256.
  if (EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) != 1 || std::string_view(group) != "prime256v1")
    return false;
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success ECDSA_SIG_set0 takes ownership of r and s, so they are freed by hand only on this
  // failure path; BN_free accepts null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // EVP_DigestVerify expects ECDSA signatures in DER, so r and s are encoded again. With der null,
  // OpenSSL allocates the buffer, which must stay alive until the verification is done and is then
  // freed here.
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0) return false;
  const bool ok = digest_verify(key, {der, static_cast<std::size_t>(der_length)}, signed_input);
  OPENSSL_free(der);
  return ok;
}

struct Header {
  std::string alg;
  std::vector<std::string> x5c;
};

std::optional<Header> parse_header(std::span<const std::uint8_t> bytes) {
  auto json = corvyn::parse_json_strict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!json || !json->is_object()) return std::nullopt;
  Header header;
  auto alg = json->find("alg");
  if (alg == json->end() || !alg->is_string()) return std::nullopt;
  header.alg = alg->get<std::string>();
  // A missing or null x5c leaves the list empty, which verify_mds_token reports as a missing
  // chain; a value of another type makes the header invalid.
  if (auto x5c = json->find("x5c"); x5c != json->end() && !x5c->is_null()) {
    if (!x5c->is_array()) return std::nullopt;
    for (const auto& item : *x5c) {
      if (!item.is_string()) return std::nullopt;
      header.x5c.push_back(item.get<std::string>());
    }
  }
  return header;
}

}  // namespace

bool is_mds_signer_der(std::span<const std::uint8_t> certificate, std::string_view signer_name) {
  auto cert = parse_certificate(certificate);
  return cert && is_signer(cert.get(), signer_name);
}

corvyn::Result<VerifiedToken> verify_mds_token(std::string_view body, const VerifyContext& context) {
  const std::string_view token = corvyn::trim_white_space(body);
  const auto parts = split_token(token);
  if (parts.size() != 3) return failure("JWT の形式ではありません");

  auto header_bytes = decode_base64url(parts[0]);
  if (!header_bytes) return corvyn::make_error(header_bytes.error());
  auto header = parse_header(*header_bytes);
  if (!header) return failure("ヘッダーを解析できません");
  if (header->x5c.empty()) return failure("証明書チェーンがありません");

  std::vector<std::vector<std::uint8_t>> ders;
  for (const auto& text : header->x5c) {
    // The certificates use ordinary base64, unlike the base64url of the token's three parts.
    auto der = corvyn::base64_decode(text);
    if (!der) return failure("証明書の形式が正しくありません");
    ders.push_back(std::move(*der));
  }
  std::vector<X509Ptr> chain;
  for (const auto& der : ders) {
    auto cert = parse_certificate(der);
    if (!cert) return failure("証明書を解析できません");
    chain.push_back(std::move(cert));
  }
  auto anchor = parse_certificate(context.trust_anchor);
  if (!anchor) return failure("トラストアンカーを解析できません");

  std::unique_ptr<ASN1_TIME, Asn1TimeFree> now(
      ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(context.now)));
  if (!now) return failure("現在時刻を扱えません");

  // With three certificates, 0 is checked against the key of 1 and 1 against the key of 2;
  // certificate 2 gets only the validity check here, and its issuer is settled after the loop.
  // Keys from X509_get0_pubkey are borrowed and must not be freed.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!within_validity(chain[i].get(), now.get())) return failure("証明書の有効期間外です");
    if (i + 1 < chain.size()) {
      if (!is_ca(chain[i + 1].get())) return failure("中間証明書が CA ではありません");
      EVP_PKEY* issuer_key = X509_get0_pubkey(chain[i + 1].get());
      if (!issuer_key || X509_verify(chain[i].get(), issuer_key) != 1)
        return failure("証明書チェーンの署名が正しくありません");
    }
  }
  // back() is valid because an empty x5c was refused above. A last certificate identical to the
  // anchor byte for byte needs no further signature; any other must be signed by the anchor's key.
  const auto& top_der = ders.back();
  const bool top_is_anchor = std::equal(top_der.begin(), top_der.end(), context.trust_anchor.begin(),
                                        context.trust_anchor.end());
  if (!top_is_anchor) {
    EVP_PKEY* anchor_key = X509_get0_pubkey(anchor.get());
    if (!anchor_key || X509_verify(chain.back().get(), anchor_key) != 1)
      return failure("信頼できる発行元の証明書ではありません");
  }
  if (!is_signer(chain.front().get(), context.signer_name)) return failure("署名者が FIDO Alliance の MDS ではありません");
  if (header->alg != "RS256" && header->alg != "ES256") return failure("未対応の署名アルゴリズム " + header->alg);

  // The signature covers the encoded text as received, not the decoded bytes. Parts of 10 and 20
  // characters give the first 31: header, dot and payload.
  const std::string_view signed_input = token.substr(0, parts[0].size() + 1 + parts[1].size());
  auto signature = decode_base64url(parts[2]);
  if (!signature) return corvyn::make_error(signature.error());
  EVP_PKEY* leaf_key = X509_get0_pubkey(chain.front().get());
  const bool valid = leaf_key && (header->alg == "RS256" ? verify_rs256(leaf_key, *signature, signed_input)
                                                        : verify_es256(leaf_key, *signature, signed_input));
  if (!valid) return failure("署名が正しくありません");

  auto payload = decode_base64url(parts[1]);
  if (!payload) return corvyn::make_error(payload.error());
  return VerifiedToken{std::move(*payload)};
}

}  // namespace corvyn_key_manager_lib::mds
