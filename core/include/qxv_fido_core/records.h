/*
 * Plain data records that carry results out of the core, with a to_json overload for each so that
 * callers convert them all the same way. Records nest: a status event holds devices, a command
 * reply holds packets, playground results hold flags or assertions, and a health report holds
 * items. Member order is a contract with whoever reads the JSON, so a moved or added member must
 * be matched in its converter. Optional members keep "no value" apart from a real zero, false or
 * empty text.
 */
#pragma once
// The records the core answers with, and their JSON form: members in the order listed here, every member
// always written, absent optional values as null, whole byte strings as arrays of numbers 0-255.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/json.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core {

struct ConnectedDeviceDto {
  std::string id;
  std::string product_name;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};

// A default-constructed event says that no device is connected and none is selected.
struct DeviceStatusEvent {
  bool connected = false;
  std::uint64_t device_count = 0;
  std::optional<std::string> product_name;
  std::vector<ConnectedDeviceDto> devices;
  std::optional<std::string> selected_device_id;
  bool service_unavailable = false;
};

struct DeviceInfoDto {
  bool connected = false;
  std::string product_name;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string protocol;  // "ctap2" or "u2f"
  bool supports_ctap2 = false;
  bool supports_u2f = false;
  std::optional<std::string> u2f_version;
  std::optional<std::uint8_t> ctaphid_protocol_version;
  std::optional<std::string> device_version;
  std::optional<std::uint8_t> capability_flags;
  std::vector<std::string> versions;
  std::string aaguid;
  bool has_pin = false;
  // 0 is a real answer here, meaning no attempts are left, so an unknown count stays null.
  std::optional<std::int32_t> pin_retries;
  std::optional<std::int32_t> uv_retries;
  bool supports_bio = false;
  bool supports_cred_mgmt = false;
  bool supports_resident_key = false;
  bool supports_user_presence = false;
  bool supports_user_verification = false;
  std::optional<std::uint64_t> max_msg_size;
  std::vector<std::string> extensions;
  std::optional<std::uint32_t> min_pin_length;
  std::optional<bool> force_pin_change;
  std::optional<bool> always_uv;
  bool supports_authnr_cfg = false;
  bool supports_set_min_pin_length = false;
};

struct PasskeyMetadataDto {
  std::uint32_t existing_resident_credentials_count = 0;
  std::uint32_t max_possible_remaining_resident_credentials_count = 0;
};

struct PasskeyEntryDto {
  std::string credential_id;
  std::string rp_id;
  std::string rp_name;
  std::string user_name;
  std::string user_display_name;
  std::string user_id;
  std::string rpid_hash;
};

struct BioSensorInfoDto {
  std::string fingerprint_kind;
  std::uint32_t max_capture_samples = 0;
  std::uint32_t max_name_length = 0;
};

struct FingerprintEntryDto {
  std::string template_id;
  std::string friendly_name;
};

// In CTAPHID an initialization packet carries a command and the total payload length, while a
// continuation packet carries a sequence number instead; the optional members let one record
// describe either kind.
struct HidPacketDto {
  std::string direction;
  std::string packet_type;
  std::string cid;
  std::optional<std::uint8_t> cmd;
  std::optional<std::uint8_t> seq;
  std::optional<std::uint64_t> payload_len;
  std::string raw_hex;
};

struct CtapCommandResponse {
  bool success = false;
  std::string command_type;
  std::uint8_t cmd_code = 0;
  std::string cid;
  // 0x00 is the CTAP success status, so a missing status must stay null, not 0.
  std::optional<std::uint8_t> status_code;
  std::optional<std::string> status_name;
  std::string response_hex;
  std::uint64_t response_len = 0;
  // An absent value and a decoded CBOR null both appear as null in the JSON.
  std::optional<corvyn::Json> decoded_cbor;
  std::vector<HidPacketDto> packets;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error_message;
};

// These are flag bits of the WebAuthn authenticator data: a flags byte of 0x45 means user present
// (0x01), user verified (0x04) and attested credential data (0x40).
struct PlaygroundFlagsDto {
  bool user_present = false;
  bool user_verified = false;
  bool attested_credential_data = false;
  bool extension_data = false;
};

struct PlaygroundRegisterResult {
  std::string rp_id;
  std::string credential_id;
  std::string user_id;
  std::string user_name;
  bool resident_key = false;
  std::string user_verification;
  std::string resident_key_requirement;
  std::string attestation;
  bool user_verification_satisfied = false;
  // Signed because COSE numbers common signature algorithms below zero, for example -7 for ES256.
  std::int32_t public_key_alg = 0;
  std::string public_key_type;
  std::string public_key;
  std::string public_key_pem;
  std::string aaguid;
  std::string fmt;
  std::string attestation_type;
  std::int32_t attestation_alg = 0;
  // Has three states: null is no verdict and must not be read as a failed check.
  std::optional<bool> attestation_verified;
  std::optional<std::string> attestation_subject;
  std::uint64_t attestation_cert_count = 0;
  PlaygroundFlagsDto flags;
  std::uint32_t sign_count = 0;
  std::string rp_id_hash;
  std::string auth_data;
  std::string challenge;
  std::vector<std::string> extensions;
  std::uint64_t elapsed_ms = 0;
};

struct PlaygroundAssertionDto {
  std::string credential_id;
  std::string user_id;
  std::string user_name;
  std::string user_display_name;
  bool user_verification_satisfied = false;
  PlaygroundFlagsDto flags;
  std::uint32_t sign_count = 0;
  std::string signature;
  std::optional<bool> signature_verified;
  bool rp_id_hash_matches = false;
  std::string auth_data;
  std::vector<std::string> extensions;
};

struct PlaygroundAuthenticateResult {
  std::string rp_id;
  std::string challenge;
  bool discoverable = false;
  std::string user_verification;
  // A list, since discoverable authentication can return one assertion for each matching account.
  std::vector<PlaygroundAssertionDto> assertions;
  std::uint64_t elapsed_ms = 0;
};

// The numbers do not run from best to worst: Recommend (1) is below Ok (2), so comparing levels as
// numbers ranks a passed check above a recommendation.
enum class HealthLevel : std::uint8_t { Skipped = 0, Recommend = 1, Ok = 2, Warn = 3, Action = 4 };

// "skipped", "recommend", "ok", "warn", "action".
std::string_view health_level_name(HealthLevel level);

struct HealthCheckItemDto {
  std::string id;
  HealthLevel level = HealthLevel::Skipped;
  std::string code;
  std::optional<std::uint32_t> value;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> detail;
  std::optional<std::string> record_id;
};

struct HealthCheckReportDto {
  // Starts at Ok while an item starts at Skipped, so an untouched report reads as ok even without
  // items.
  HealthLevel overall = HealthLevel::Ok;
  std::vector<HealthCheckItemDto> items;
  std::string product_name;
  std::string aaguid;
  std::string checked_at;
};

// Written as a five-element array: credential id, salt, hmac-secret output, product name, AAGUID text.
struct BackupKeyMaterial {
  // The credential id and salt are what a recovery request takes back in to ask the key for the
  // secret again.
  Bytes credential_id;
  std::array<std::uint8_t, 32> salt{};
  std::array<std::uint8_t, 32> secret{};
  std::string product_name;
  std::string aaguid;
};

// JSON converters.
corvyn::Json to_json(const ConnectedDeviceDto& value);
corvyn::Json to_json(const DeviceStatusEvent& value);
corvyn::Json to_json(const DeviceInfoDto& value);
corvyn::Json to_json(const PasskeyMetadataDto& value);
corvyn::Json to_json(const PasskeyEntryDto& value);
corvyn::Json to_json(const BioSensorInfoDto& value);
corvyn::Json to_json(const FingerprintEntryDto& value);
corvyn::Json to_json(const HidPacketDto& value);
corvyn::Json to_json(const CtapCommandResponse& value);
corvyn::Json to_json(const PlaygroundFlagsDto& value);
corvyn::Json to_json(const PlaygroundRegisterResult& value);
corvyn::Json to_json(const PlaygroundAssertionDto& value);
corvyn::Json to_json(const PlaygroundAuthenticateResult& value);
corvyn::Json to_json(const HealthCheckItemDto& value);
corvyn::Json to_json(const HealthCheckReportDto& value);
// The array has no member names, so readers rely on position; the secret is in it as plain
// numbers.
corvyn::Json to_json(const BackupKeyMaterial& value);
// A byte string as an array of numbers.
corvyn::Json bytes_to_json(std::span<const std::uint8_t> bytes);

}  // namespace qxv_fido_core
