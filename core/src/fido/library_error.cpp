/*
 * Turns a libfido2 result code into text for error messages. library_error_text splits on the
 * sign: negative codes get libfido2's own wording, while zero and positive ones are treated as
 * CTAP status bytes, named by ctap_status_name and followed by their hex value.
 */
#include "fido/library_error.h"

#include <fido.h>
#include <fmt/format.h>

#include <string_view>

namespace qxv_fido_core::fido {
namespace {

// CTAP status names. The rules that classify failures match these names, so where the status texts of the
// raw command and of status_error_text name a code, the same name is used here (0x36 as PIN_REQUIRED, the
// name the failure rules look for; 0x13, 0x38 and 0x7F as this program names them elsewhere).
std::string_view ctap_status_name(int status) {
  // Changing a string here can change how a failure is classified, not only what is displayed.
  // Each result views a string literal, so it stays valid after the call.
  switch (status) {
    // Success is listed too, so a result of zero reads as OK and not as UNKNOWN.
    case 0x00: return "CTAP2_OK";
    case 0x01: return "CTAP1_ERR_INVALID_COMMAND";
    case 0x02: return "CTAP1_ERR_INVALID_PARAMETER";
    case 0x03: return "CTAP1_ERR_INVALID_LENGTH";
    case 0x04: return "CTAP1_ERR_INVALID_SEQ";
    case 0x05: return "CTAP1_ERR_TIMEOUT";
    case 0x06: return "CTAP1_ERR_CHANNEL_BUSY";
    case 0x0A: return "CTAP1_ERR_LOCK_REQUIRED";
    case 0x0B: return "CTAP1_ERR_INVALID_CHANNEL";
    case 0x11: return "CTAP2_ERR_CBOR_UNEXPECTED_TYPE";
    case 0x12: return "CTAP2_ERR_INVALID_CBOR";
    case 0x13: return "CTAP2_ERR_INVALID_CBOR_TYPE";
    case 0x14: return "CTAP2_ERR_MISSING_PARAMETER";
    case 0x15: return "CTAP2_ERR_LIMIT_EXCEEDED";
    case 0x16: return "CTAP2_ERR_UNSUPPORTED_EXTENSION";
    case 0x17: return "CTAP2_ERR_FP_DATABASE_FULL";
    case 0x18: return "CTAP2_ERR_LARGE_BLOB_STORAGE_FULL";
    case 0x19: return "CTAP2_ERR_CREDENTIAL_EXCLUDED";
    case 0x21: return "CTAP2_ERR_PROCESSING";
    case 0x22: return "CTAP2_ERR_INVALID_CREDENTIAL";
    case 0x23: return "CTAP2_ERR_USER_ACTION_PENDING";
    case 0x24: return "CTAP2_ERR_OPERATION_PENDING";
    case 0x25: return "CTAP2_ERR_NO_OPERATIONS";
    case 0x26: return "CTAP2_ERR_UNSUPPORTED_ALGORITHM";
    case 0x27: return "CTAP2_ERR_OPERATION_DENIED";
    case 0x28: return "CTAP2_ERR_KEY_STORE_FULL";
    case 0x29: return "CTAP2_ERR_NOT_BUSY";
    case 0x2A: return "CTAP2_ERR_NO_OPERATION_PENDING";
    case 0x2B: return "CTAP2_ERR_UNSUPPORTED_OPTION";
    case 0x2C: return "CTAP2_ERR_INVALID_OPTION";
    case 0x2D: return "CTAP2_ERR_KEEPALIVE_CANCEL";
    case 0x2E: return "CTAP2_ERR_NO_CREDENTIALS";
    case 0x2F: return "CTAP2_ERR_USER_ACTION_TIMEOUT";
    case 0x30: return "CTAP2_ERR_NOT_ALLOWED";
    case 0x31: return "CTAP2_ERR_PIN_INVALID";
    case 0x32: return "CTAP2_ERR_PIN_BLOCKED";
    case 0x33: return "CTAP2_ERR_PIN_AUTH_INVALID";
    case 0x34: return "CTAP2_ERR_PIN_AUTH_BLOCKED";
    case 0x35: return "CTAP2_ERR_PIN_NOT_SET";
    case 0x36: return "CTAP2_ERR_PIN_REQUIRED";
    case 0x37: return "CTAP2_ERR_PIN_POLICY_VIOLATION";
    case 0x38: return "CTAP2_ERR_PIN_TOKEN_EXPIRED";
    case 0x39: return "CTAP2_ERR_REQUEST_TOO_LARGE";
    case 0x3A: return "CTAP2_ERR_ACTION_TIMEOUT";
    case 0x3B: return "CTAP2_ERR_UP_REQUIRED";
    case 0x3C: return "CTAP2_ERR_UV_BLOCKED";
    case 0x3D: return "CTAP2_ERR_INTEGRITY_FAILURE";
    case 0x3E: return "CTAP2_ERR_INVALID_SUBCOMMAND";
    case 0x3F: return "CTAP2_ERR_UV_INVALID";
    case 0x40: return "CTAP2_ERR_UNAUTHORIZED_PERMISSION";
    case 0x7F: return "CTAP2_ERR_OTHER";
    // Codes in the gaps of the table, such as 0x07 or 0x20, end here. The caller appends the
    // number, so they can still be told apart: 0x07 becomes "UNKNOWN (0x07)".
    default: return "UNKNOWN";
  }
}

}  // namespace

std::string library_error_text(int fido_result) {
  // libfido2 numbers its own failures below zero (FIDO_ERR_TX is -1), so they cannot collide with
  // a status byte from the key. This test must come first, or they would all read as UNKNOWN.
  if (fido_result < 0) return fido_strerr(fido_result);
  // The value is padded to two upper-case hex digits: 0x31 gives "CTAP2_ERR_PIN_INVALID (0x31)"
  // and 5 gives "CTAP1_ERR_TIMEOUT (0x05)".
  return fmt::format("{} (0x{:02X})", ctap_status_name(fido_result), fido_result);
}

}  // namespace qxv_fido_core::fido
