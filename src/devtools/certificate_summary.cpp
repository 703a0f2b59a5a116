/*
 * Parses one DER certificate with OpenSSL and renders parts of it as text. describe_certificate
 * owns the parsed X509 and lends it to the helpers, which copy what they need into strings, so the
 * result holds no pointer into OpenSSL memory. Only a certificate that does not parse is an error:
 * a part that is absent or cannot be rendered leaves an empty string, an empty list or false. The
 * alternative names pass through general_name, which shares name_line and dotted with the subject,
 * the issuer and the signature algorithm.
 */
#include "devtools/certificate_summary.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <memory>

#include "corvyn/hex.h"
#include "corvyn/utf8.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

// Deleters that let std::unique_ptr own OpenSSL objects, so the early returns below release them
// too.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
struct BasicConstraintsFree {
  void operator()(BASIC_CONSTRAINTS* b) const { BASIC_CONSTRAINTS_free(b); }
};

std::string hex_of(const unsigned char* data, std::size_t size) {
  return corvyn::hex_encode(std::span<const std::uint8_t>(data, size));
}

// The one-line name: RDNs in certificate order joined by ", ", multi-valued ones by " + ", short names or
// dotted identifiers, values in UTF-8 without escaping.
std::string name_line(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out) return {};
  // The order and the plain values come from flags left out: XN_FLAG_DN_REV would reverse the
  // names and the ASN1_STRFLGS_ESC_ flags would escape characters. XN_FLAG_RFC2253 brings in both.
  constexpr unsigned long kFlags = ASN1_STRFLGS_UTF8_CONVERT | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN;
  if (X509_NAME_print_ex(out.get(), name, 0, kFlags) < 0) return {};
  // BIO_get_mem_data lends the BIO's own buffer, which has no terminating zero, so the text is
  // copied by length before `out` is destroyed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// "Feb  1 00:00:00 2017 +00:00": the time in UTC.
std::string time_line(const ASN1_TIME* time) {
  std::tm tm{};
  // The null test has to come first: ASN1_TIME_to_tm takes a null time to mean the current time,
  // which would show up as a plausible date.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = tm.tm_mon >= 0 && tm.tm_mon < 12 ? kMonths[static_cast<std::size_t>(tm.tm_mon)] : "???";
  // tm_year counts from 1900, so 117 prints as 2017; the day is padded with a blank, not a zero.
  return fmt::format("{} {:>2} {:02}:{:02}:{:02} {} +00:00", month, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     tm.tm_year + 1900);
}

// The content octets of the serial number's DER INTEGER (a leading zero byte kept).
std::string serial_hex(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  // A null `der` makes i2d_ASN1_INTEGER allocate the buffer, which must go back through
  // OPENSSL_free on both ways out.
  unsigned char* der = nullptr;
  const int size = i2d_ASN1_INTEGER(serial, &der);
  // Also catches the negative size that reports an encoding error.
  if (size < 2) {
    OPENSSL_free(der);
    return {};
  }
  // Skips the tag and the length. A short length is one byte, so 02 02 00 FF has its content at
  // offset 2 and gives "00ff". With the high bit set, the low seven bits count further length
  // bytes: 02 81 80 puts the content at offset 3.
  std::size_t start = 2;
  if ((der[1] & 0x80) != 0) start += der[1] & 0x7F;
  std::string text = start <= static_cast<std::size_t>(size) ? hex_of(der + start, static_cast<std::size_t>(size) - start)
                                                             : std::string();
  OPENSSL_free(der);
  return text;
}

// The last argument of OBJ_obj2txt forces digits even for identifiers that have a name. It returns
// the full length even when the text was cut, hence the cap at 127 characters, the buffer less its
// terminating zero.
std::string dotted(const ASN1_OBJECT* object) {
  std::array<char, 128> buffer{};
  const int n = OBJ_obj2txt(buffer.data(), static_cast<int>(buffer.size()), object, 1);
  return n > 0 ? std::string(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size() - 1))
               : std::string();
}

// The string's bytes in quotes. IA5String names are meant to be ASCII but hold whatever the issuer wrote: a
// byte that is not UTF-8 reads as U+FFFD, since the summary goes out as JSON text.
std::string quoted(const ASN1_STRING* text) {
  // Taken by explicit length, because an ASN1_STRING may contain zero bytes.
  const std::string_view bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               static_cast<std::size_t>(ASN1_STRING_length(text)));
  return fmt::format("\"{}\"", corvyn::utf8_lossy(bytes));
}

// Chooses the form by length: 4 bytes as dotted decimal, 16 as IPv6 groups, anything else as plain
// hex.
std::string ip_address(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  const int size = ASN1_STRING_length(address);
  if (size == 4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (size == 16) {
    std::string text;
    // Two bytes make a group, printed without leading zeros; runs of zero groups are not
    // shortened, so the loopback address reads 0:0:0:0:0:0:0:1.
    for (int i = 0; i < 16; i += 2) {
      if (i > 0) text += ':';
      text += fmt::format("{:x}", bytes[i] << 8 | bytes[i + 1]);
    }
    return text;
  }
  return hex_of(bytes, static_cast<std::size_t>(size));
}

// The kind of name and its content: DNSName("example.com"), IPAddress(127.0.0.1), ...
std::string general_name(const GENERAL_NAME* name) {
  // `type` tells which member of the union `d` is valid; each case may read only its own.
  switch (name->type) {
    case GEN_EMAIL: return "RFC822Name(" + quoted(name->d.rfc822Name) + ")";
    case GEN_DNS: return "DNSName(" + quoted(name->d.dNSName) + ")";
    case GEN_URI: return "URI(" + quoted(name->d.uniformResourceIdentifier) + ")";
    case GEN_IPADD: return "IPAddress(" + ip_address(name->d.iPAddress) + ")";
    case GEN_DIRNAME: return "DirectoryName(" + name_line(name->d.directoryName) + ")";
    case GEN_RID: return "RegisteredID(" + dotted(name->d.registeredID) + ")";
    case GEN_OTHERNAME: return "OtherName(" + dotted(name->d.otherName->type_id) + ")";
    case GEN_X400: return "X400Address";
    case GEN_EDIPARTY: return "EDIPartyName";
    default: return "Unknown";
  }
}

// The extension `nid` when the certificate carries exactly one of it.
const X509_EXTENSION* single_extension(const X509* cert, int nid) {
  const X509_EXTENSION* found = nullptr;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    const X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext))) != nid) continue;
    // A second match gives null just like no match, so for a repeated extension alternative_names
    // returns an empty list and is_ca returns false.
    if (found != nullptr) return nullptr;
    found = ext;
  }
  return found;
}

// Keeps the names in the extension's order. An absent, repeated or undecodable extension gives an
// empty list.
std::vector<std::string> alternative_names(const X509* cert) {
  std::vector<std::string> names;
  const X509_EXTENSION* ext = single_extension(cert, NID_subject_alt_name);
  if (ext == nullptr) return names;
  // X509V3_EXT_d2i returns a new structure that the caller must free, whereas `ext` still belongs
  // to the certificate.
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> decoded(
      static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(const_cast<X509_EXTENSION*>(ext))));
  if (!decoded) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(decoded.get()); ++i) {
    names.push_back(general_name(sk_GENERAL_NAME_value(decoded.get(), i)));
  }
  return names;
}

// True only when a single basic constraints extension decodes and has its CA flag set.
bool is_ca(const X509* cert) {
  const X509_EXTENSION* ext = single_extension(cert, NID_basic_constraints);
  if (ext == nullptr) return false;
  std::unique_ptr<BASIC_CONSTRAINTS, BasicConstraintsFree> decoded(
      static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(const_cast<X509_EXTENSION*>(ext))));
  return decoded && decoded->ca != 0;
}

}  // namespace

corvyn::Result<JwtCertificateInfo> describe_certificate(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves the pointer it is given past the certificate, so `start` stays behind to
  // measure it. With 800 bytes of certificate and 10 more after it, `used` is 800.
  const unsigned char* cursor = start;
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cert) return corvyn::make_error("not an X.509 certificate");
  const auto used = static_cast<std::size_t>(cursor - start);

  JwtCertificateInfo info;
  info.subject = name_line(X509_get_subject_name(cert.get()));
  info.issuer = name_line(X509_get_issuer_name(cert.get()));
  info.not_before = time_line(X509_get0_notBefore(cert.get()));
  info.not_after = time_line(X509_get0_notAfter(cert.get()));
  info.serial_number = serial_hex(cert.get());
  const X509_ALGOR* algorithm = nullptr;
  // `algorithm` and then `oid` point into the certificate and are not freed here.
  X509_get0_signature(nullptr, &algorithm, cert.get());
  const ASN1_OBJECT* oid = nullptr;
  if (algorithm != nullptr) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  if (oid != nullptr) info.signature_algorithm = dotted(oid);
  info.san = alternative_names(cert.get());
  info.is_ca = is_ca(cert.get());
  // Written from the input bytes, not from a fresh encoding, and limited to `used` so that
  // trailing bytes stay out.
  info.raw_der_hex = hex_of(start, used);
  return info;
}

}  // namespace corvyn_key_manager_lib::devtools
