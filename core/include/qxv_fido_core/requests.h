#pragma once
// The records that requests carry into the core: the raw developer command, the three playground requests
// and the ledger entries of the health check. The application reads the first four from the page's JSON
// with the readers below; the health check's entries are copied from the key ledger by the application.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace qxv_fido_core {

// A byte string.
using Bytes = std::vector<std::uint8_t>;

// The raw developer command as the page sends it.
struct CtapCommandRequest {
  std::string command_type;                 // commandType
  std::optional<std::uint8_t> cmd_code;     // cmdCode
  std::string payload_hex;                  // payloadHex
  std::optional<std::uint64_t> timeout_ms;  // timeoutMs
};

struct PlaygroundRegisterRequest {
  std::string user_name;                        // userName
  std::string user_verification;                // userVerification
  std::string resident_key;                     // residentKey
  std::string attestation;                      // attestation
  std::vector<std::string> algorithms;          // algorithms
  std::vector<std::string> exclude_credentials; // excludeCredentials (hex ids; empty when missing)
  std::optional<std::string> pin;               // pin
};

struct PlaygroundAllowCredential {
  std::string credential_id;  // credentialId (hex)
};

struct PlaygroundKnownCredential {
  std::string credential_id;   // credentialId (hex)
  std::string public_key;      // publicKey (hex)
  std::int32_t public_key_alg; // publicKeyAlg (COSE)
};

struct PlaygroundAuthenticateRequest {
  std::optional<std::string> pin;                          // pin
  std::vector<PlaygroundAllowCredential> allow_credentials; // allowCredentials
  std::vector<PlaygroundKnownCredential> known_credentials; // knownCredentials
  std::string user_verification;                            // userVerification
};

struct PlaygroundPinCheckRequest {
  std::string operation;                    // operation ("register" or anything else)
  std::string user_verification;            // userVerification
  std::optional<std::string> resident_key;  // residentKey
};

// One key-ledger record as the health check needs it.
struct HealthLedgerEntry {
  std::string id;
  std::string credential_id;  // hex
  std::string protocol;       // "u2f" marks a U2F record
  std::string nickname;
  std::string aaguid;
};

// Readers of the page's JSON. A failure is the JSON reader's text that the command frame puts after
// "invalid args `request` for command `...`: ", for example "missing field `commandType`" or
// "invalid type: integer `5`, expected a string". Optional members may be missing or null; members the
// record does not name are ignored. The raw command's request may also come as an array of its four members
// in order.
corvyn::Result<CtapCommandRequest> read_ctap_command_request(const corvyn::Json& value);
corvyn::Result<PlaygroundRegisterRequest> read_playground_register_request(const corvyn::Json& value);
corvyn::Result<PlaygroundAuthenticateRequest> read_playground_authenticate_request(const corvyn::Json& value);
corvyn::Result<PlaygroundPinCheckRequest> read_playground_pin_check_request(const corvyn::Json& value);

}  // namespace qxv_fido_core
