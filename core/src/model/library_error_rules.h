#pragma once
// Classification of the CTAP2 client library's failure texts: each rule names the substrings (the status
// byte as "0x" and two upper-case hex digits, and the status name) of which any one decides the result.
// The first matching rule wins.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qxv_fido_core::fido {

struct LibraryErrorRule {
  std::vector<std::string_view> substrings;
  std::string_view code;
};

// The code of the first rule one of whose substrings `text` contains, or nothing.
std::optional<std::string_view> classify_library_error(std::string_view text,
                                                       std::span<const LibraryErrorRule> rules);

// The rule lists of the kinds that classify library failures. listPasskeys' one rule answers
// "NO_CREDENTIALS" for a key that holds no passkeys.
const std::vector<LibraryErrorRule>& identify_key_rules();
const std::vector<LibraryErrorRule>& list_passkeys_rules();
const std::vector<LibraryErrorRule>& playground_authenticate_rules();
const std::vector<LibraryErrorRule>& derive_hmac_secret_rules();
const std::vector<LibraryErrorRule>& recover_hmac_secret_rules();

}  // namespace qxv_fido_core::fido
