#pragma once
// One X.509 certificate summarised for the JWT decoder's certificate chain.
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::devtools {

struct JwtCertificateInfo {
  std::string subject;     // one line, relative distinguished names in certificate order: "C=US, O=x, CN=y"
  std::string issuer;
  std::string not_before;  // "Feb  1 00:00:00 2017 +00:00"
  std::string not_after;
  std::string serial_number;        // lower-case hex of the DER INTEGER's content octets
  std::string signature_algorithm;  // dotted object identifier
  std::vector<std::string> san;     // one debug rendering per general name
  bool is_ca = false;
  std::string raw_der_hex;
};

// The summary of one DER certificate (bytes after it are ignored), or an error when it does not parse.
corvyn::Result<JwtCertificateInfo> describe_certificate(std::string_view der);

}  // namespace corvyn_key_manager_lib::devtools
