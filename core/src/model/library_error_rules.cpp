/*
 * Searches a failure text for known substrings and answers with the code of the first rule that
 * fits. Each rule list is a function-local static, built on the first call and returned by
 * reference, so callers can keep a span over it. The codes in these lists are views of string
 * literals and outlive the text that was searched.
 */
#include "model/library_error_rules.h"

namespace qxv_fido_core::fido {

std::optional<std::string_view> classify_library_error(std::string_view text,
                                                       std::span<const LibraryErrorRule> rules) {
  for (const auto& rule : rules) {
    for (std::string_view needle : rule.substrings) {
      // The search is case-sensitive and finds a needle anywhere. With identify_key_rules,
      // "CTAP2_ERR_PIN_REQUIRED (0x36)" passes the first two rules by and stops at the third on
      // "0x36".
      if (text.find(needle) != std::string_view::npos) return rule.code;
    }
  }
  return std::nullopt;
}

const std::vector<LibraryErrorRule>& identify_key_rules() {
  static const std::vector<LibraryErrorRule> rules{
      {{"0x3F", "CTAP2_ERR_UV_INVALID"}, "UV_INVALID"},
      {{"0x3C", "CTAP2_ERR_UV_BLOCKED"}, "UV_BLOCKED"},
      {{"0x36", "CTAP2_ERR_PIN_REQUIRED"}, "PIN_REQUIRED"},
      {{"0x27", "CTAP2_ERR_OPERATION_DENIED"}, "OPERATION_DENIED"},
  };
  return rules;
}

const std::vector<LibraryErrorRule>& list_passkeys_rules() {
  static const std::vector<LibraryErrorRule> rules{
      {{"0x2E", "CTAP2_ERR_NO_CREDENTIALS"}, "NO_CREDENTIALS"},
  };
  return rules;
}

const std::vector<LibraryErrorRule>& playground_authenticate_rules() {
  static const std::vector<LibraryErrorRule> rules{
      {{"0x36", "CTAP2_ERR_PIN_REQUIRED"}, "PIN_REQUIRED"},
      {{"0x19", "CTAP2_ERR_CREDENTIAL_EXCLUDED"}, "PLAYGROUND_EXCLUDED"},
      {{"0x31", "CTAP2_ERR_PIN_INVALID"}, "PIN_INVALID"},
      {{"0x32", "CTAP2_ERR_PIN_BLOCKED"}, "PIN_BLOCKED"},
      {{"0x2E", "0x2e", "CTAP2_ERR_NO_CREDENTIALS"}, "PLAYGROUND_NO_PASSKEY"},
  };
  return rules;
}

const std::vector<LibraryErrorRule>& derive_hmac_secret_rules() {
  // These bare names also match inside the full ones, as PIN_REQUIRED does in
  // CTAP2_ERR_PIN_REQUIRED.
  static const std::vector<LibraryErrorRule> rules{
      {{"0x36", "PIN_REQUIRED"}, "PIN_REQUIRED"},
      {{"0x27", "OPERATION_DENIED"}, "OPERATION_DENIED"},
  };
  return rules;
}

const std::vector<LibraryErrorRule>& recover_hmac_secret_rules() {
  static const std::vector<LibraryErrorRule> rules{
      {{"0x2E", "NO_CREDENTIALS"}, "NO_CREDENTIALS"},
      {{"0x36", "PIN_REQUIRED"}, "PIN_REQUIRED"},
      {{"0x27", "OPERATION_DENIED"}, "OPERATION_DENIED"},
  };
  return rules;
}

}  // namespace qxv_fido_core::fido
