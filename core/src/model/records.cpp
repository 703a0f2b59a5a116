/*
 * Writes result records out as JSON, one to_json overload per record type, under camelCase keys
 * that a reader of the reply depends on. Records that contain others call the overloads of their
 * parts, directly or through list_json, so a change to a small record shows in the replies that
 * embed it. Members are assigned unconditionally, so an object has the same keys whether or not
 * its optional values are filled. BackupKeyMaterial differs in shape: it becomes an array read by
 * position.
 */
#include "qxv_fido_core/records.h"

namespace qxv_fido_core {
namespace {

// to_json is looked up by argument type when this is instantiated, which finds the overloads
// defined further down. An empty vector gives [] because the value starts out as an array.
template <class T>
corvyn::Json list_json(const std::vector<T>& values) {
  corvyn::Json out = corvyn::Json::array();
  for (const auto& value : values) out.push_back(to_json(value));
  return out;
}

corvyn::Json texts_json(const std::vector<std::string>& values) {
  corvyn::Json out = corvyn::Json::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

}  // namespace

// Each byte becomes one number, so the bytes 0x04 0xFF come out as [4,255].
corvyn::Json bytes_to_json(std::span<const std::uint8_t> bytes) {
  corvyn::Json out = corvyn::Json::array();
  for (std::uint8_t byte : bytes) out.push_back(byte);
  return out;
}

// The views refer to string literals, so they stay valid after the call. The switch has no
// default, which lets a compiler warn when an enumerator is added without a name.
std::string_view health_level_name(HealthLevel level) {
  switch (level) {
    case HealthLevel::Skipped: return "skipped";
    case HealthLevel::Recommend: return "recommend";
    case HealthLevel::Ok: return "ok";
    case HealthLevel::Warn: return "warn";
    case HealthLevel::Action: return "action";
  }
  // Reached only with a value that is none of the enumerators above.
  return "skipped";
}

corvyn::Json to_json(const ConnectedDeviceDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["id"] = v.id;
  j["productName"] = v.product_name;
  j["vid"] = v.vid;
  j["pid"] = v.pid;
  return j;
}

corvyn::Json to_json(const DeviceStatusEvent& v) {
  corvyn::Json j = corvyn::Json::object();
  j["connected"] = v.connected;
  j["deviceCount"] = v.device_count;
  // Optional here, unlike the plain productName that each entry of devices carries.
  j["productName"] = corvyn::optional_to_json(v.product_name);
  j["devices"] = list_json(v.devices);
  j["selectedDeviceId"] = corvyn::optional_to_json(v.selected_device_id);
  j["serviceUnavailable"] = v.service_unavailable;
  return j;
}

corvyn::Json to_json(const DeviceInfoDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["connected"] = v.connected;
  j["productName"] = v.product_name;
  j["vid"] = v.vid;
  j["pid"] = v.pid;
  j["protocol"] = v.protocol;
  j["supportsCtap2"] = v.supports_ctap2;
  j["supportsU2f"] = v.supports_u2f;
  j["u2fVersion"] = corvyn::optional_to_json(v.u2f_version);
  j["ctaphidProtocolVersion"] = corvyn::optional_to_json(v.ctaphid_protocol_version);
  j["deviceVersion"] = corvyn::optional_to_json(v.device_version);
  j["capabilityFlags"] = corvyn::optional_to_json(v.capability_flags);
  j["versions"] = texts_json(v.versions);
  j["aaguid"] = v.aaguid;
  j["hasPin"] = v.has_pin;
  // hasPin is a plain yes or no, while the two retry counters are optional, so a reader must be
  // ready for hasPin without a count.
  j["pinRetries"] = corvyn::optional_to_json(v.pin_retries);
  j["uvRetries"] = corvyn::optional_to_json(v.uv_retries);
  j["supportsBio"] = v.supports_bio;
  j["supportsCredMgmt"] = v.supports_cred_mgmt;
  j["supportsResidentKey"] = v.supports_resident_key;
  j["supportsUserPresence"] = v.supports_user_presence;
  j["supportsUserVerification"] = v.supports_user_verification;
  j["maxMsgSize"] = corvyn::optional_to_json(v.max_msg_size);
  j["extensions"] = texts_json(v.extensions);
  j["minPinLength"] = corvyn::optional_to_json(v.min_pin_length);
  j["forcePinChange"] = corvyn::optional_to_json(v.force_pin_change);
  j["alwaysUv"] = corvyn::optional_to_json(v.always_uv);
  j["supportsAuthnrCfg"] = v.supports_authnr_cfg;
  j["supportsSetMinPinLength"] = v.supports_set_min_pin_length;
  return j;
}

corvyn::Json to_json(const PasskeyMetadataDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["existingResidentCredentialsCount"] = v.existing_resident_credentials_count;
  j["maxPossibleRemainingResidentCredentialsCount"] = v.max_possible_remaining_resident_credentials_count;
  return j;
}

corvyn::Json to_json(const PasskeyEntryDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["credentialId"] = v.credential_id;
  j["rpId"] = v.rp_id;
  j["rpName"] = v.rp_name;
  j["userName"] = v.user_name;
  j["userDisplayName"] = v.user_display_name;
  j["userId"] = v.user_id;
  // Spelled rpidHash here but rpIdHash in PlaygroundRegisterResult; a reader has to use the exact
  // key of each.
  j["rpidHash"] = v.rpid_hash;
  return j;
}

corvyn::Json to_json(const BioSensorInfoDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["fingerprintKind"] = v.fingerprint_kind;
  j["maxCaptureSamples"] = v.max_capture_samples;
  j["maxNameLength"] = v.max_name_length;
  return j;
}

corvyn::Json to_json(const FingerprintEntryDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["templateId"] = v.template_id;
  j["friendlyName"] = v.friendly_name;
  return j;
}

corvyn::Json to_json(const HidPacketDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["direction"] = v.direction;
  j["packetType"] = v.packet_type;
  j["cid"] = v.cid;
  // In CTAPHID an initialization packet carries a command and a payload length, a continuation
  // packet a sequence number instead, hence the three optional members.
  j["cmd"] = corvyn::optional_to_json(v.cmd);
  j["seq"] = corvyn::optional_to_json(v.seq);
  j["payloadLen"] = corvyn::optional_to_json(v.payload_len);
  j["rawHex"] = v.raw_hex;
  return j;
}

corvyn::Json to_json(const CtapCommandResponse& v) {
  corvyn::Json j = corvyn::Json::object();
  j["success"] = v.success;
  j["commandType"] = v.command_type;
  j["cmdCode"] = v.cmd_code;
  j["cid"] = v.cid;
  j["statusCode"] = corvyn::optional_to_json(v.status_code);
  j["statusName"] = corvyn::optional_to_json(v.status_name);
  j["responseHex"] = v.response_hex;
  j["responseLen"] = v.response_len;
  // A held value is embedded as nested JSON. A held JSON null and an absent value both come out as
  // null, so the reply does not tell them apart.
  j["decodedCbor"] = v.decoded_cbor ? *v.decoded_cbor : corvyn::Json(nullptr);
  j["packets"] = list_json(v.packets);
  j["elapsedMs"] = v.elapsed_ms;
  j["errorMessage"] = corvyn::optional_to_json(v.error_message);
  return j;
}

corvyn::Json to_json(const PlaygroundFlagsDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["userPresent"] = v.user_present;
  j["userVerified"] = v.user_verified;
  j["attestedCredentialData"] = v.attested_credential_data;
  j["extensionData"] = v.extension_data;
  return j;
}

corvyn::Json to_json(const PlaygroundRegisterResult& v) {
  corvyn::Json j = corvyn::Json::object();
  j["rpId"] = v.rp_id;
  j["credentialId"] = v.credential_id;
  j["userId"] = v.user_id;
  j["userName"] = v.user_name;
  j["residentKey"] = v.resident_key;
  j["userVerification"] = v.user_verification;
  j["residentKeyRequirement"] = v.resident_key_requirement;
  j["attestation"] = v.attestation;
  j["userVerificationSatisfied"] = v.user_verification_satisfied;
  j["publicKeyAlg"] = v.public_key_alg;
  j["publicKeyType"] = v.public_key_type;
  j["publicKey"] = v.public_key;
  j["publicKeyPem"] = v.public_key_pem;
  j["aaguid"] = v.aaguid;
  j["fmt"] = v.fmt;
  j["attestationType"] = v.attestation_type;
  j["attestationAlg"] = v.attestation_alg;
  // Optional, because having no verdict is not the same as a failed check.
  j["attestationVerified"] = corvyn::optional_to_json(v.attestation_verified);
  j["attestationSubject"] = corvyn::optional_to_json(v.attestation_subject);
  j["attestationCertCount"] = v.attestation_cert_count;
  // Nested as an object of its own; assertions embed their flags through the same overload.
  j["flags"] = to_json(v.flags);
  j["signCount"] = v.sign_count;
  j["rpIdHash"] = v.rp_id_hash;
  j["authData"] = v.auth_data;
  j["challenge"] = v.challenge;
  j["extensions"] = texts_json(v.extensions);
  j["elapsedMs"] = v.elapsed_ms;
  return j;
}

corvyn::Json to_json(const PlaygroundAssertionDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["credentialId"] = v.credential_id;
  j["userId"] = v.user_id;
  j["userName"] = v.user_name;
  j["userDisplayName"] = v.user_display_name;
  j["userVerificationSatisfied"] = v.user_verification_satisfied;
  j["flags"] = to_json(v.flags);
  j["signCount"] = v.sign_count;
  j["signature"] = v.signature;
  // Three outcomes, as with verify_signature: true, false, or none when the signature could not be
  // judged.
  j["signatureVerified"] = corvyn::optional_to_json(v.signature_verified);
  j["rpIdHashMatches"] = v.rp_id_hash_matches;
  j["authData"] = v.auth_data;
  j["extensions"] = texts_json(v.extensions);
  return j;
}

corvyn::Json to_json(const PlaygroundAuthenticateResult& v) {
  corvyn::Json j = corvyn::Json::object();
  j["rpId"] = v.rp_id;
  j["challenge"] = v.challenge;
  j["discoverable"] = v.discoverable;
  j["userVerification"] = v.user_verification;
  j["assertions"] = list_json(v.assertions);
  j["elapsedMs"] = v.elapsed_ms;
  return j;
}

corvyn::Json to_json(const HealthCheckItemDto& v) {
  corvyn::Json j = corvyn::Json::object();
  j["id"] = v.id;
  // Sent by name, so renumbering the enumerators leaves the reply unchanged.
  j["level"] = health_level_name(v.level);
  j["code"] = v.code;
  j["value"] = corvyn::optional_to_json(v.value);
  j["limit"] = corvyn::optional_to_json(v.limit);
  j["detail"] = corvyn::optional_to_json(v.detail);
  j["recordId"] = corvyn::optional_to_json(v.record_id);
  return j;
}

corvyn::Json to_json(const HealthCheckReportDto& v) {
  corvyn::Json j = corvyn::Json::object();
  // Taken as stored: nothing here derives it from the items, so whoever fills the record has to
  // keep the two in step.
  j["overall"] = health_level_name(v.overall);
  j["items"] = list_json(v.items);
  j["productName"] = v.product_name;
  j["aaguid"] = v.aaguid;
  j["checkedAt"] = v.checked_at;
  return j;
}

// Positions carry the meaning: 0 credential id, 1 salt, 2 secret, 3 product name, 4 aaguid.
// Inserting or reordering an entry shifts what a reader finds at each index. The secret itself is
// part of the result.
corvyn::Json to_json(const BackupKeyMaterial& v) {
  corvyn::Json j = corvyn::Json::array();
  j.push_back(bytes_to_json(v.credential_id));
  j.push_back(bytes_to_json(v.salt));
  j.push_back(bytes_to_json(v.secret));
  j.push_back(v.product_name);
  j.push_back(v.aaguid);
  return j;
}

}  // namespace qxv_fido_core
