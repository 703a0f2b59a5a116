#pragma once
// The pieces of a compact JSON Web Signature the model database download is read with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::mds {

// "MDS_INVALID: メタデータの検証に失敗しました ({reason})": every verification failure reads so.
std::string mds_verification_error(std::string_view reason);

// base64url with any trailing "=" tolerated (some signers pad); "+", "/" and non-zero leftover bits are
// refused with the verification error.
corvyn::Result<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

// The text split at every ".".
std::vector<std::string_view> split_token(std::string_view token);

bool is_valid_utf8(std::string_view text);

}  // namespace corvyn_key_manager_lib::mds
