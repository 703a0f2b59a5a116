// The JWT decoder's parsing, over the metadata BLOBs and hand-made tokens.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "corvyn/base64.h"
#include "devtools/jwt.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

std::string read_data(const std::string& relative) {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string b64url(std::string_view text) {
  return corvyn::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Certificate {
  const char* subject;
  const char* issuer;
  const char* not_before;
  const char* not_after;
  const char* serial;
  const char* algorithm;
  std::vector<std::string> san;
  bool is_ca;
};

void expect_chain(const JwtParseResult& parsed, const std::vector<Certificate>& chain) {
  ASSERT_EQ(parsed.certificates.size(), chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const auto& got = parsed.certificates[i];
    const auto& want = chain[i];
    EXPECT_EQ(got.subject, want.subject) << i;
    EXPECT_EQ(got.issuer, want.issuer) << i;
    EXPECT_EQ(got.not_before, want.not_before) << i;
    EXPECT_EQ(got.not_after, want.not_after) << i;
    EXPECT_EQ(got.serial_number, want.serial) << i;
    EXPECT_EQ(got.signature_algorithm, want.algorithm) << i;
    EXPECT_EQ(got.san, want.san) << i;
    EXPECT_EQ(got.is_ca, want.is_ca) << i;
    EXPECT_EQ(got.raw_der_hex.substr(0, 4), "3082") << i;  // a DER SEQUENCE with a two-byte length
  }
}

TEST(DevJwt, TheConformanceBlobsChain) {
  auto parsed = parse_jwt_for_display(read_data("mds/mds3-conformance-test-blob-no42.jwt"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->header["alg"], "ES256");
  EXPECT_EQ(parsed->payload["no"], 42);
  EXPECT_EQ(parsed->payload["entries"].size(), 200u);
  EXPECT_EQ(parsed->signature_hex.size(), 128u);  // ES256 r||s
  expect_chain(*parsed,
               {{"C=US, O=FIDO Alliance, OU=FAKE Metadata 3 BLOB Signing Signing FAKE, "
                 "CN=FAKE Metadata 3 BLOB Signing Signer 4 FAKE",
                 "C=US, O=FIDO Alliance, OU=FAKE Metadata 3 BLOB INTERMEDIATE FAKE, CN=FAKE CA-1 FAKE",
                 "Feb  1 00:00:00 2017 +00:00", "Jan 31 23:59:59 2030 +00:00", "0454d8cf03909878e7b6cbd8d0018e",
                 "1.2.840.10045.4.3.2", {}, false},
                {"C=US, O=FIDO Alliance, OU=FAKE Metadata 3 BLOB INTERMEDIATE FAKE, CN=FAKE CA-1 FAKE",
                 "C=US, O=FIDO Alliance, OU=FAKE Metadata 3 BLOB ROOT FAKE, CN=FAKE Root FAKE",
                 "Feb  1 00:00:00 2017 +00:00", "Jan 31 23:59:59 2040 +00:00", "041d427e9d8bc5917ec2e9f5fc1a93",
                 "1.2.840.10045.4.3.3", {}, true}});
}

TEST(DevJwt, TheRealBlobOf2021WithItsAlternativeNameAndExtendedValidationSubject) {
  auto parsed = parse_jwt_for_display(read_data("mds/mds3-blob-2021-no9.jwt"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->header["alg"], "RS256");
  EXPECT_EQ(parsed->signature_hex.size(), 512u);  // RSA-2048
  expect_chain(*parsed,
               {{"businessCategory=Private Organization, serialNumber=C3454284, jurisdictionC=US, "
                 "jurisdictionST=California, C=US, ST=California, L=Mountain View, "
                 "street=2570 W. El Camino Real, Ste 150, OU=Metadata Service, O=FIDO ALLIANCE, INC., "
                 "CN=mds.fidoalliance.org",
                 "C=BE, O=GlobalSign nv-sa, CN=GlobalSign Extended Validation CA - SHA256 - G3",
                 "Apr 12 19:57:24 2021 +00:00", "May 14 19:57:24 2022 +00:00", "47bf40a48d4bbc349cbc9fa1",
                 "1.2.840.113549.1.1.11", {"DNSName(\"mds.fidoalliance.org\")"}, false},
                {"C=BE, O=GlobalSign nv-sa, CN=GlobalSign Extended Validation CA - SHA256 - G3",
                 "OU=GlobalSign Root CA - R3, O=GlobalSign, CN=GlobalSign", "Sep 21 00:00:00 2016 +00:00",
                 "Sep 21 00:00:00 2026 +00:00", "48a402dd27920da208349dd1997b", "1.2.840.113549.1.1.11", {},
                 true}});
}

TEST(DevJwt, TheExampleBlobWithADerSignatureAndEmailAttributes) {
  auto parsed = parse_jwt_for_display(read_data("mds/mds3-example-blob-der-signature.jwt"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->signature_hex.substr(0, 2), "30");  // an ASN.1 SEQUENCE, 72 bytes
  EXPECT_EQ(parsed->signature_hex.size(), 144u);
  const char* names = ", emailAddress=example@example.com, O=Example ORG, OU=Example, C=US, ST=MY, L=Wakefield";
  expect_chain(*parsed, {{(std::string("CN=EXAMPLE MDS3 SIGNING CERTIFICATE") + names).c_str(),
                          (std::string("CN=EXAMPLE MDS3 TEST INTERMEDIATE") + names).c_str(),
                          "Apr 19 11:35:07 2021 +00:00", "Apr 17 11:35:07 2031 +00:00", "01",
                          "1.2.840.10045.4.3.2", {}, false},
                         {(std::string("CN=EXAMPLE MDS3 TEST INTERMEDIATE") + names).c_str(),
                          (std::string("CN=EXAMPLE MDS3 TEST ROOT") + names).c_str(), "Apr 19 11:35:07 2021 +00:00",
                          "Sep  4 11:35:07 2048 +00:00", "02", "1.2.840.113549.1.1.11", {}, true}});
}

TEST(DevJwt, SegmentsPaddingAndPayloadForms) {
  const std::string header = b64url(R"j({"alg":"HS256","typ":"JWT"})j");
  const std::string payload = b64url(R"j({"sub":"1"})j");
  const std::string signature = b64url("\x01\x02\xff");

  auto full = parse_jwt_for_display("  " + header + "." + payload + "." + signature + "\n");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->header.dump(), R"j({"alg":"HS256","typ":"JWT"})j");
  EXPECT_EQ(full->payload.dump(), R"j({"sub":"1"})j");
  EXPECT_EQ(full->signature_hex, "0102ff");
  EXPECT_EQ(full->signature_b64, signature);
  EXPECT_EQ(full->raw_header_b64, header);
  EXPECT_EQ(full->raw_payload_b64, payload);
  EXPECT_TRUE(full->certificates.empty());

  // {"a":"??>"} in the standard alphabet: "eyJhIjoiPz8+In0".
  const std::string standard_alphabet = "eyJhIjoiPz8+In0";
  const std::string parts_error = "JWT は 2 つまたは 3 つのパート (ヘッダー.ペイロード[.署名]) である必要があります";
  const struct {
    std::string token;
    std::string error;  // a prefix of the rejection
  } refused[] = {
      {header, parts_error},
      {header + "." + payload + "." + signature + ".x", parts_error},
      {"", parts_error},
      {standard_alphabet + "." + payload, "ヘッダーの base64url デコードに失敗しました: "},
      {"e30+." + payload, "ヘッダーの base64url デコードに失敗しました: "},
      {b64url("not json") + "." + payload, "ヘッダー JSON のパースに失敗しました: "},
      {header + ".e30/", "ペイロードの base64url デコードに失敗しました: "},
  };
  for (const auto& r : refused) {
    auto parsed = parse_jwt_for_display(r.token);
    ASSERT_FALSE(parsed.ok()) << r.token;
    EXPECT_TRUE(parsed.error().starts_with(r.error)) << r.token << ": " << parsed.error();
  }

  // Unsigned: two segments, or a trailing dot (an empty third segment).
  for (const std::string& token : {header + "." + payload, header + "." + payload + "."}) {
    auto unsigned_token = parse_jwt_for_display(token);
    ASSERT_TRUE(unsigned_token.ok()) << token;
    EXPECT_EQ(unsigned_token->signature_hex, "");
    EXPECT_EQ(unsigned_token->signature_b64, "");
  }

  // Padding left on the segments is accepted.
  const std::string padded_header = corvyn::base64_encode(std::span(
      reinterpret_cast<const std::uint8_t*>("{\"a\":1}"), 7));  // "eyJhIjoxfQ==": no + or / in it
  auto padded = parse_jwt_for_display(padded_header + "." + payload + "==");
  ASSERT_TRUE(padded.ok()) << padded.error();
  EXPECT_EQ(padded->header.dump(), R"j({"a":1})j");

  const struct {
    std::string payload;
    std::string json;
  } payloads[] = {
      {b64url("42"), "42"},
      {b64url("hello"), R"j("hello")j"},
      {b64url("a\xff" "b"), "\"a\xEF\xBF\xBD" "b\""},        // invalid UTF-8 replaced
      {b64url("{\"a\":\"\xC3\"}"), "\"{\\\"a\\\":\\\"\xEF\xBF\xBD\\\"}\""},  // JSON with a broken byte is text
      {"", R"j("")j"},
  };
  for (const auto& p : payloads) {
    auto parsed = parse_jwt_for_display(header + "." + p.payload);
    ASSERT_TRUE(parsed.ok()) << p.payload << ": " << parsed.error();
    EXPECT_EQ(parsed->payload.dump(), p.json) << p.payload;
  }

  auto bad_signature = parse_jwt_for_display(header + "." + payload + ".ab*c");
  ASSERT_TRUE(bad_signature.ok());
  EXPECT_EQ(bad_signature->signature_hex, "");
  EXPECT_EQ(bad_signature->signature_b64, "ab*c");
}

// Header and payload are read with nesting up to 256 levels: the reply copies and writes them level by level.
// A header nested deeper is refused; a payload nested deeper is shown as its text, as any payload that does not
// read as JSON.
TEST(DevJwt, SegmentsNestedPastTwoHundredFiftySixLevelsAreNotFollowed) {
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string header = b64url(R"({"alg":"none"})");
  const std::string payload = b64url("{}");

  auto fits = parse_jwt_for_display(b64url(arrays(256)) + "." + b64url(arrays(256)));
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(to_json(*fits)["payload"].dump(), arrays(256));

  for (std::size_t depth : {257, 100'000}) {
    auto refused = parse_jwt_for_display(b64url(arrays(depth)) + "." + payload + ".");
    ASSERT_FALSE(refused.ok()) << depth;
    EXPECT_TRUE(refused.error().starts_with("ヘッダー JSON のパースに失敗しました: JSON nested deeper than 256 levels"))
        << refused.error();

    auto as_text = parse_jwt_for_display(header + "." + b64url(arrays(depth)));
    ASSERT_TRUE(as_text.ok()) << as_text.error();
    EXPECT_EQ(to_json(*as_text)["payload"], arrays(depth));
  }
}

TEST(DevJwt, CertificateEntriesInEitherAlphabetAndUnreadableOnesSkipped) {
  // The conformance BLOB's signing certificate, in its standard Base64 form and re-encoded URL-safe.
  const std::string blob = read_data("mds/mds3-conformance-test-blob-no42.jwt");
  auto original = parse_jwt_for_display(blob);
  ASSERT_TRUE(original.ok());
  const std::string standard = original->header["x5c"][0].get<std::string>();
  auto der = corvyn::base64_decode(standard);
  ASSERT_TRUE(der.ok());
  const std::string url_safe = corvyn::base64url_encode(*der);
  ASSERT_NE(url_safe, standard);

  const std::string payload = b64url("{}");
  const struct {
    corvyn::Json x5c;
    std::size_t certificates;
  } cases[] = {
      {corvyn::Json::array({standard, url_safe, "  " + standard + "\n"}), 3},
      {corvyn::Json::array({1, 2}), 0},
      {corvyn::Json("MIIB"), 0},
      {corvyn::Json::array({"not base64!", b64url("not a certificate"), standard}), 1},
  };
  for (const auto& c : cases) {
    corvyn::Json header = {{"alg", "ES256"}, {"x5c", c.x5c}};
    auto parsed = parse_jwt_for_display(b64url(header.dump()) + "." + payload);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_EQ(parsed->certificates.size(), c.certificates) << c.x5c.dump().substr(0, 60);
    for (const auto& info : parsed->certificates) {
      EXPECT_EQ(info.subject, original->certificates[0].subject);
    }
  }
}

TEST(DevJwt, TheReplyWritesEveryMemberInOrder) {
  auto parsed = parse_jwt_for_display(read_data("mds/mds3-example-blob-der-signature.jwt"));
  ASSERT_TRUE(parsed.ok());
  const corvyn::Json reply = to_json(*parsed);
  std::vector<std::string> members;
  for (const auto& [key, value] : reply.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"header", "payload", "signatureHex", "signatureB64", "certificates",
                                               "rawHeaderB64", "rawPayloadB64"}));
  std::vector<std::string> certificate;
  for (const auto& [key, value] : reply["certificates"][0].items()) certificate.push_back(key);
  EXPECT_EQ(certificate, (std::vector<std::string>{"subject", "issuer", "notBefore", "notAfter", "serialNumber",
                                                   "signatureAlgorithm", "san", "isCa", "rawDerHex"}));
}

// A self-signed certificate made here with the given extensions (name, value as openssl's config writes it).
std::string made_certificate(const std::vector<std::pair<int, const char*>>& extensions) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x80);  // high bit set: encoded with a leading zero
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Made Here"), -1, -1, 0);
  // The organisation joins the previous RDN: one multi-valued RDN.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Corvyn"), -1, -1, -1);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

TEST(DevJwt, ExtensionsCountOnlyWhenPresentOnce) {
  auto once = describe_certificate(made_certificate(
      {{NID_subject_alt_name, "DNS:a.example, IP:127.0.0.1, email:x@example.com"}, {NID_basic_constraints, "CA:TRUE"}}));
  ASSERT_TRUE(once.ok()) << once.error();
  EXPECT_EQ(once->san, (std::vector<std::string>{"DNSName(\"a.example\")", "IPAddress(127.0.0.1)",
                                                  "RFC822Name(\"x@example.com\")"}));
  EXPECT_TRUE(once->is_ca);
  EXPECT_EQ(once->serial_number, "0080");
  EXPECT_EQ(once->subject, "O=Corvyn + CN=Made Here");  // one multi-valued RDN, as openssl prints it
  EXPECT_EQ(once->signature_algorithm, "1.2.840.10045.4.3.2");

  auto twice = describe_certificate(made_certificate({{NID_subject_alt_name, "DNS:a.example"},
                                                      {NID_subject_alt_name, "DNS:b.example"},
                                                      {NID_basic_constraints, "CA:TRUE"},
                                                      {NID_basic_constraints, "CA:TRUE"}}));
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_TRUE(twice->san.empty());
  EXPECT_FALSE(twice->is_ca);

  auto none = describe_certificate(made_certificate({}));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->san.empty());
  EXPECT_FALSE(none->is_ca);
  EXPECT_FALSE(describe_certificate("not a certificate").ok());
}

// Names in the alternative-names extension are IA5Strings holding whatever bytes the issuer wrote: one that is not
// UTF-8 reads as U+FFFD, so the summary can go out as JSON.
TEST(DevJwt, AlternativeNamesWithStrayBytesStayUtf8) {
  auto info = describe_certificate(
      made_certificate({{NID_subject_alt_name, "DNS:a\xFF.example, email:x\xC3@example.com, URI:https://b\x80/"}}));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->san, (std::vector<std::string>{"DNSName(\"a\uFFFD.example\")", "RFC822Name(\"x\uFFFD@example.com\")",
                                                  "URI(\"https://b\uFFFD/\")"}));
  JwtParseResult result;
  result.certificates.push_back(*info);
  EXPECT_NO_THROW((void)to_json(result).dump());
}

}  // namespace
}  // namespace corvyn_key_manager_lib::devtools
