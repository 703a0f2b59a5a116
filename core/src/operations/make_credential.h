#pragma once
// The core's own CTAP2 messages over CTAPHID_CBOR, and authenticatorMakeCredential as the core encodes it:
// for the registrations where the client library does not give enough control.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "model/ctap_failure.h"
#include "transport/raw_key_channel.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

inline constexpr std::uint8_t kCtapMakeCredential = 0x01;
inline constexpr std::uint8_t kCtapClientPin = 0x06;
inline constexpr std::chrono::seconds kCtap2Timeout{35};
inline constexpr std::int64_t kCoseEs256 = -7;

// One CTAP2 message (command byte, then CBOR) and the whole reply, status byte first.
corvyn::Result<Bytes> ctap2_send_cbor(RawKeyChannel& channel, std::span<const std::uint8_t> message);

// A transport failure that means the wait for the person ran out becomes USER_ACTION_TIMEOUT.
std::string touch_timeout_text(std::string text);

enum class UvMode { Pin = 0, BuiltIn = 1, None = 2 };

struct MakeCredentialParams {
  UvMode uv_mode = UvMode::None;
  std::string pin;  // mode Pin only; its UTF-8 bytes are hashed as given
  std::string rp_id;
  std::string rp_name;
  Bytes challenge;  // hashed into the clientDataHash
  Bytes user_id;
  std::string user_name;
  std::string user_display_name;
  std::vector<std::int64_t> algorithms;  // COSE identifiers, preferred first; empty: ES256
  std::vector<Bytes> exclude_list;
  bool rk = false;
  bool hmac_secret = false;
};

// The key's attestation of a new credential.
struct MakeCredentialAttestation {
  std::string fmt;
  Bytes auth_data;        // as signed: RP id hash, flags, counter, attested credential data, extensions
  Bytes credential_id;
  Bytes aaguid;
  Bytes public_key_cose;  // the credential public key, COSE_Key encoded
  Bytes att_stmt;         // the attestation statement, CBOR encoded
};

// The authenticatorMakeCredential parameter map, encoded in CTAP2 canonical order. `pin_uv_auth_param` is
// sent (with protocol one) only in PIN mode.
corvyn::Result<Bytes> encode_make_credential(const MakeCredentialParams& params, std::span<const std::uint8_t> client_data_hash,
                                             std::span<const std::uint8_t> pin_uv_auth_param);

// Reads the attestation object of a successful reply (status byte removed).
corvyn::Result<MakeCredentialAttestation> parse_make_credential_response(std::span<const std::uint8_t> body);

// Opens the selected key, makes the credential and releases the key.
CtapResult<MakeCredentialAttestation> make_credential_raw(const MakeCredentialParams& params);

// `data` followed by the SHA-256 digest of `input`.
Bytes append_sha256(std::span<const std::uint8_t> data, std::span<const std::uint8_t> input);

}  // namespace qxv_fido_core::fido
