#pragma once
// Decoding a JSON Web Token (or any compact JWS) for display: header and payload decoded, the signature in
// hex, the header's x5c certificates summarised. Nothing is verified.
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "devtools/certificate_summary.h"

namespace corvyn_key_manager_lib::devtools {

struct JwtParseResult {
  corvyn::Json header;
  corvyn::Json payload;  // a JSON string of the bytes (invalid UTF-8 replaced) when they are not JSON
  std::string signature_hex;
  std::string signature_b64;
  std::vector<JwtCertificateInfo> certificates;
  std::string raw_header_b64;
  std::string raw_payload_b64;
};

corvyn::Result<JwtParseResult> parse_jwt_for_display(std::string_view jwt);

// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

corvyn::Json to_json(const JwtParseResult& result);

}  // namespace corvyn_key_manager_lib::devtools
