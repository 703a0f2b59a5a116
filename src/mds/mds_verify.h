#pragma once
// Verification of the downloaded token: a compact JWS whose header carries the signer's certificate chain
// (x5c); the chain must end at the trust anchor, the signer must be the metadata service, and the
// signature (RS256 or ES256) must hold. Failures read "MDS_INVALID: メタデータの検証に失敗しました (...)".
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::mds {

struct VerifyContext {
  std::span<const std::uint8_t> trust_anchor;  // DER
  std::string_view signer_name;
  std::chrono::system_clock::time_point now;
};

struct VerifiedToken {
  std::vector<std::uint8_t> payload;  // the decoded second part
};

// `body` is the download as received; surrounding white space is ignored.
corvyn::Result<VerifiedToken> verify_mds_token(std::string_view body, const VerifyContext& context);

// Whether the certificate (DER) names the signer: by its one subject-alternative-name extension when that
// parses, else by a subject common name; ASCII letters compared without regard to case.
bool is_mds_signer_der(std::span<const std::uint8_t> certificate, std::string_view signer_name);

}  // namespace corvyn_key_manager_lib::mds
