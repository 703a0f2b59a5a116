/*
 * Checks how a libfido2 result code becomes text and a CtapFailure. A CTAP status becomes its name
 * plus a two-digit upper-case hex value, while a failure raised inside libfido2 keeps the
 * library's own wording. library_failure builds on the same text and adds the status byte, unless
 * a transport failure was noted beforehand, in which case the noted text replaces both. Callers
 * search these texts for substrings, so the exact spelling is part of the contract.
 */
#include "model/library_error.h"

#include <fido.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/transport_failure.h"

namespace qxv_fido_core::fido {
namespace {

// The literals pin spelling and padding: 0x0A needs its leading zero and capital A. The last two
// rows use values without a known name, which still show their number, so 0xF2 reads "UNKNOWN
// (0xF2)".
TEST(LibraryErrorText, CarriesTheCtapStatusNameAndItsUpperCaseHexValue) {
  const struct {
    int result;
    const char* text;
  } cases[] = {
      {FIDO_OK, "CTAP2_OK (0x00)"},
      {FIDO_ERR_INVALID_COMMAND, "CTAP1_ERR_INVALID_COMMAND (0x01)"},
      {FIDO_ERR_LOCK_REQUIRED, "CTAP1_ERR_LOCK_REQUIRED (0x0A)"},
      {0x13, "CTAP2_ERR_INVALID_CBOR_TYPE (0x13)"},
      {FIDO_ERR_CREDENTIAL_EXCLUDED, "CTAP2_ERR_CREDENTIAL_EXCLUDED (0x19)"},
      {FIDO_ERR_OPERATION_DENIED, "CTAP2_ERR_OPERATION_DENIED (0x27)"},
      {FIDO_ERR_NO_CREDENTIALS, "CTAP2_ERR_NO_CREDENTIALS (0x2E)"},
      {FIDO_ERR_PIN_INVALID, "CTAP2_ERR_PIN_INVALID (0x31)"},
      {FIDO_ERR_PIN_BLOCKED, "CTAP2_ERR_PIN_BLOCKED (0x32)"},
      {FIDO_ERR_PIN_AUTH_BLOCKED, "CTAP2_ERR_PIN_AUTH_BLOCKED (0x34)"},
      {FIDO_ERR_PIN_REQUIRED, "CTAP2_ERR_PIN_REQUIRED (0x36)"},
      {FIDO_ERR_PIN_TOKEN_EXPIRED, "CTAP2_ERR_PIN_TOKEN_EXPIRED (0x38)"},
      {FIDO_ERR_UV_BLOCKED, "CTAP2_ERR_UV_BLOCKED (0x3C)"},
      {0x3D, "CTAP2_ERR_INTEGRITY_FAILURE (0x3D)"},
      {0x3E, "CTAP2_ERR_INVALID_SUBCOMMAND (0x3E)"},
      {FIDO_ERR_UV_INVALID, "CTAP2_ERR_UV_INVALID (0x3F)"},
      {FIDO_ERR_UNAUTHORIZED_PERM, "CTAP2_ERR_UNAUTHORIZED_PERMISSION (0x40)"},
      {FIDO_ERR_ERR_OTHER, "CTAP2_ERR_OTHER (0x7F)"},
      {0x0C, "UNKNOWN (0x0C)"},
      {0xF2, "UNKNOWN (0xF2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_error_text(c.result), c.text) << c.result;
  }
}

TEST(LibraryErrorText, LibraryFailuresKeepLibfido2sOwnText) {
  // These libfido2 codes are negative, so none of them can be a CTAP status byte.
  for (int result : {FIDO_ERR_TX, FIDO_ERR_RX, FIDO_ERR_RX_INVALID_CBOR, FIDO_ERR_INVALID_ARGUMENT,
                     FIDO_ERR_INTERNAL}) {
    const std::string text = library_error_text(result);
    EXPECT_EQ(text, fido_strerr(result));
    // Without "0x" in the text, a hex rule cannot mistake a library failure for a status from the
    // key.
    EXPECT_EQ(text.find("0x"), std::string::npos) << text;
  }
}

// The failure rules of the key operations look for "0x" with two upper-case digits or the status name; each
// rule must find its own status and no other.
TEST(LibraryErrorText, MatchesTheFailureRulesSubstrings) {
  const struct {
    int result;
    const char* hex;
    const char* name;
  } rules[] = {
      {FIDO_ERR_UV_INVALID, "0x3F", "CTAP2_ERR_UV_INVALID"},
      {FIDO_ERR_UV_BLOCKED, "0x3C", "CTAP2_ERR_UV_BLOCKED"},
      {FIDO_ERR_PIN_REQUIRED, "0x36", "CTAP2_ERR_PIN_REQUIRED"},
      {FIDO_ERR_OPERATION_DENIED, "0x27", "CTAP2_ERR_OPERATION_DENIED"},
      {FIDO_ERR_NO_CREDENTIALS, "0x2E", "CTAP2_ERR_NO_CREDENTIALS"},
      {FIDO_ERR_CREDENTIAL_EXCLUDED, "0x19", "CTAP2_ERR_CREDENTIAL_EXCLUDED"},
      {FIDO_ERR_PIN_INVALID, "0x31", "CTAP2_ERR_PIN_INVALID"},
      {FIDO_ERR_PIN_BLOCKED, "0x32", "CTAP2_ERR_PIN_BLOCKED"},
  };
  // All 64 pairs of the eight rules are tried. On the 8 pairs where both sides are the same status
  // the substrings must be found; on the other 56 they must be absent.
  for (const auto& rule : rules) {
    for (const auto& other : rules) {
      const std::string text = library_error_text(other.result);
      const bool same = rule.result == other.result;
      EXPECT_EQ(text.find(rule.hex) != std::string::npos, same) << text << " / " << rule.hex;
      EXPECT_EQ(text.find(rule.name) != std::string::npos, same) << text << " / " << rule.name;
    }
  }
}

// A failure carries the key's status only when the key answered one; a failure the bridge saw under the call
// is its text alone, whatever bytes the text quotes.
TEST(LibraryFailure, CarriesTheStatusOnlyWhenTheKeyAnsweredOne) {
  const CtapFailure answered = library_failure(FIDO_ERR_NO_CREDENTIALS);
  EXPECT_EQ(answered.status, std::optional<std::uint8_t>(0x2E));
  EXPECT_EQ(answered.text, "CTAP2_ERR_NO_CREDENTIALS (0x2E)");

  const CtapFailure library_side = library_failure(FIDO_ERR_RX);
  EXPECT_FALSE(library_side.status.has_value());
  EXPECT_EQ(library_side.text, fido_strerr(FIDO_ERR_RX));

  const std::string garbled = "キーの応答が途中で途切れました（継続パケット SEQ=0 の代わりに 0x2e）。";
  for (int result : {FIDO_ERR_RX, FIDO_ERR_NO_CREDENTIALS}) {
    // Noted again before each call, so neither pass depends on the earlier note still being held.
    // The second result is a genuine status code, yet the noted text still wins and no status is
    // reported, even though the text quotes 0x2e.
    note_transport_failure(garbled);
    const CtapFailure seen = library_failure(result);
    EXPECT_FALSE(seen.status.has_value()) << result;
    EXPECT_EQ(seen.text, garbled) << result;
  }
}

}  // namespace
}  // namespace qxv_fido_core::fido
