// Decoders of the records answered by the key-settings, playground, health-check, backup and developer
// requests.
#include <fmt/format.h>

#include "corvyn/json_read.h"
#include "device/decoding_fields.h"
#include "device/reply_decoding.h"

namespace corvyn_key_manager_lib::device {

using corvyn::field;
using corvyn::Result;
using decoding::finish;
using decoding::optional_field;
using namespace qxv_fido_core;

namespace {

// Picks the decoder by the wanted type, so the fixed-size array and the backup tuple below go
// through the same byte-list decoder as a plain Bytes reply.
template <class T>
Result<T> decode_as(const Json& value) {
  return ReplyDecoder<T>::decode(value);
}

// Accepts whatever JSON stands there and copies it. It exists because optional_field needs a
// reader that returns a Result, even where there is nothing to check.
Result<Json> any_value(const Json& value) { return value; }

// Compares the text with health_level_name of each listed level, exactly and with case. "ok" is
// found on the third comparison; "OK" matches none and ends in the unknown-variant error.
Result<HealthLevel> read_health_level(const Json& value) {
  // Must come before get_ref below, which may only ask for a string reference when the value
  // really holds a string.
  if (!value.is_string()) return corvyn::make_error(corvyn::invalid_type(value, "a health level"));
  // A level added to HealthLevel has to be added to this list and to the error text below;
  // otherwise a reply that uses it is refused.
  for (auto level : {HealthLevel::Skipped, HealthLevel::Recommend, HealthLevel::Ok, HealthLevel::Warn,
                     HealthLevel::Action}) {
    if (value.get_ref<const std::string&>() == health_level_name(level)) return level;
  }
  return corvyn::make_error(fmt::format(
      "unknown variant {}, expected one of `skipped`, `recommend`, `ok`, `warn`, `action`",
      corvyn::quoted_text(value.get_ref<const std::string&>())));
}

// The pattern of the record readers here: `out` is declared first because each field keeps a
// reference to one of its members and writes through it while read_record runs. On a failure `out`
// may be partly filled, and finish then returns the error in its place, so no half-read record
// reaches a caller.
Result<PlaygroundFlagsDto> read_flags(const Json& value) {
  PlaygroundFlagsDto out;
  auto read = corvyn::read_record(value, "PlaygroundFlagsDto",
                                  {field("userPresent", true, out.user_present, corvyn::read_flag),
                                   field("userVerified", true, out.user_verified, corvyn::read_flag),
                                   field("attestedCredentialData", true, out.attested_credential_data, corvyn::read_flag),
                                   field("extensionData", true, out.extension_data, corvyn::read_flag)});
  return finish(std::move(read), out);
}

// In CTAPHID an initialization packet carries a command and a payload length, a continuation
// packet a sequence number instead, so none of the three can be required. They are not checked
// against packetType here; code using a packet has to test each optional before reading it.
Result<HidPacketDto> read_packet(const Json& value) {
  HidPacketDto out;
  auto read = corvyn::read_record(value, "HidPacketDto",
                                  {field("direction", true, out.direction, corvyn::read_text),
                                   field("packetType", true, out.packet_type, corvyn::read_text),
                                   field("cid", true, out.cid, corvyn::read_text),
                                   optional_field("cmd", out.cmd, corvyn::read_u8),
                                   optional_field("seq", out.seq, corvyn::read_u8),
                                   optional_field("payloadLen", out.payload_len, corvyn::read_u64),
                                   field("rawHex", true, out.raw_hex, corvyn::read_text)});
  return finish(std::move(read), std::move(out));
}

// Reads one element of the assertions list in PlaygroundAuthenticateResult. signatureVerified has
// three states: true, false, and none when the reply gives no verdict, so none must not be taken
// for either of the others. The credential id, signature and authData stay as the text received;
// their encoding is not examined here.
Result<PlaygroundAssertionDto> read_assertion(const Json& value) {
  PlaygroundAssertionDto out;
  auto read = corvyn::read_record(
      value, "PlaygroundAssertionDto",
      {field("credentialId", true, out.credential_id, corvyn::read_text),
       field("userId", true, out.user_id, corvyn::read_text),
       field("userName", true, out.user_name, corvyn::read_text),
       field("userDisplayName", true, out.user_display_name, corvyn::read_text),
       field("userVerificationSatisfied", true, out.user_verification_satisfied, corvyn::read_flag),
       field("flags", true, out.flags, read_flags),
       field("signCount", true, out.sign_count, corvyn::read_u32),
       field("signature", true, out.signature, corvyn::read_text),
       optional_field("signatureVerified", out.signature_verified, corvyn::read_flag),
       field("rpIdHashMatches", true, out.rp_id_hash_matches, corvyn::read_flag),
       field("authData", true, out.auth_data, corvyn::read_text),
       field("extensions", true, out.extensions, corvyn::read_text_list)});
  return finish(std::move(read), std::move(out));
}

// Reads one element of the report's items. The level must be one of the known names, while `code`
// is taken as any text, so a new code needs no change here. `value` and `limit` are independent:
// either may be present without the other.
Result<HealthCheckItemDto> read_health_item(const Json& value) {
  HealthCheckItemDto out;
  auto read = corvyn::read_record(value, "HealthCheckItemDto",
                                  {field("id", true, out.id, corvyn::read_text),
                                   field("level", true, out.level, read_health_level),
                                   field("code", true, out.code, corvyn::read_text),
                                   optional_field("value", out.value, corvyn::read_u32),
                                   optional_field("limit", out.limit, corvyn::read_u32),
                                   optional_field("detail", out.detail, corvyn::read_text),
                                   optional_field("recordId", out.record_id, corvyn::read_text)});
  return finish(std::move(read), std::move(out));
}

}  // namespace

// Both counts are required and have the same type, so a mix-up of the two targets would compile
// and decode without an error; keep each key beside its own member.
Result<PasskeyMetadataDto> ReplyDecoder<PasskeyMetadataDto>::decode(const Json& value) {
  PasskeyMetadataDto out;
  auto read = corvyn::read_record(
      value, "PasskeyMetadataDto",
      {field("existingResidentCredentialsCount", true, out.existing_resident_credentials_count, corvyn::read_u32),
       field("maxPossibleRemainingResidentCredentialsCount", true,
             out.max_possible_remaining_resident_credentials_count, corvyn::read_u32)});
  return finish(std::move(read), out);
}

// The hash key is spelled "rpidHash" here but "rpIdHash" in PlaygroundRegisterResult; the two are
// separate wire names and must not be unified on this side alone. All seven members are required,
// so an entry without a userName is refused, not filled with an empty text.
Result<PasskeyEntryDto> ReplyDecoder<PasskeyEntryDto>::decode(const Json& value) {
  PasskeyEntryDto out;
  auto read = corvyn::read_record(value, "PasskeyEntryDto",
                                  {field("credentialId", true, out.credential_id, corvyn::read_text),
                                   field("rpId", true, out.rp_id, corvyn::read_text),
                                   field("rpName", true, out.rp_name, corvyn::read_text),
                                   field("userName", true, out.user_name, corvyn::read_text),
                                   field("userDisplayName", true, out.user_display_name, corvyn::read_text),
                                   field("userId", true, out.user_id, corvyn::read_text),
                                   field("rpidHash", true, out.rpid_hash, corvyn::read_text)});
  return finish(std::move(read), std::move(out));
}

// fingerprintKind is kept as text and not matched against a list, unlike a health level, so an
// unfamiliar kind still decodes.
Result<BioSensorInfoDto> ReplyDecoder<BioSensorInfoDto>::decode(const Json& value) {
  BioSensorInfoDto out;
  auto read = corvyn::read_record(value, "BioSensorInfoDto",
                                  {field("fingerprintKind", true, out.fingerprint_kind, corvyn::read_text),
                                   field("maxCaptureSamples", true, out.max_capture_samples, corvyn::read_u32),
                                   field("maxNameLength", true, out.max_name_length, corvyn::read_u32)});
  return finish(std::move(read), std::move(out));
}

// Both texts are required: an entry that lacks friendlyName fails to decode instead of falling
// back to its templateId.
Result<FingerprintEntryDto> ReplyDecoder<FingerprintEntryDto>::decode(const Json& value) {
  FingerprintEntryDto out;
  auto read = corvyn::read_record(value, "FingerprintEntryDto",
                                  {field("templateId", true, out.template_id, corvyn::read_text),
                                   field("friendlyName", true, out.friendly_name, corvyn::read_text)});
  return finish(std::move(read), std::move(out));
}

// A decoded record does not mean that the command worked. A reply with success=false and an
// errorMessage still decodes as an ok Result, so callers check `success` as well. responseLen is
// taken as given and not compared with responseHex. A decodedCbor of null reads as none, the same
// as a missing one.
Result<CtapCommandResponse> ReplyDecoder<CtapCommandResponse>::decode(const Json& value) {
  CtapCommandResponse out;
  // field wants a reader that takes only the JSON value, so the lambda fixes the element reader
  // for the list.
  auto packets = [](const Json& v) { return corvyn::read_list<HidPacketDto>(v, read_packet); };
  auto read = corvyn::read_record(value, "CtapCommandResponse",
                                  {field("success", true, out.success, corvyn::read_flag),
                                   field("commandType", true, out.command_type, corvyn::read_text),
                                   field("cmdCode", true, out.cmd_code, corvyn::read_u8),
                                   field("cid", true, out.cid, corvyn::read_text),
                                   optional_field("statusCode", out.status_code, corvyn::read_u8),
                                   optional_field("statusName", out.status_name, corvyn::read_text),
                                   field("responseHex", true, out.response_hex, corvyn::read_text),
                                   field("responseLen", true, out.response_len, corvyn::read_u64),
                                   optional_field("decodedCbor", out.decoded_cbor, any_value),
                                   field("packets", true, out.packets, packets),
                                   field("elapsedMs", true, out.elapsed_ms, corvyn::read_u64),
                                   optional_field("errorMessage", out.error_message, corvyn::read_text)});
  return finish(std::move(read), std::move(out));
}

// The algorithm members are signed because COSE algorithm numbers are often negative, ES256 being
// -7, and an unsigned reader would refuse them. attestationVerified and attestationSubject may be
// none, which differs from a verdict of false. The flags go through read_flags, as in an
// assertion, so one missing flag fails the whole result.
Result<PlaygroundRegisterResult> ReplyDecoder<PlaygroundRegisterResult>::decode(const Json& value) {
  PlaygroundRegisterResult out;
  auto read = corvyn::read_record(
      value, "PlaygroundRegisterResult",
      {field("rpId", true, out.rp_id, corvyn::read_text),
       field("credentialId", true, out.credential_id, corvyn::read_text),
       field("userId", true, out.user_id, corvyn::read_text),
       field("userName", true, out.user_name, corvyn::read_text),
       field("residentKey", true, out.resident_key, corvyn::read_flag),
       field("userVerification", true, out.user_verification, corvyn::read_text),
       field("residentKeyRequirement", true, out.resident_key_requirement, corvyn::read_text),
       field("attestation", true, out.attestation, corvyn::read_text),
       field("userVerificationSatisfied", true, out.user_verification_satisfied, corvyn::read_flag),
       field("publicKeyAlg", true, out.public_key_alg, corvyn::read_i32),
       field("publicKeyType", true, out.public_key_type, corvyn::read_text),
       field("publicKey", true, out.public_key, corvyn::read_text),
       field("publicKeyPem", true, out.public_key_pem, corvyn::read_text),
       field("aaguid", true, out.aaguid, corvyn::read_text),
       field("fmt", true, out.fmt, corvyn::read_text),
       field("attestationType", true, out.attestation_type, corvyn::read_text),
       field("attestationAlg", true, out.attestation_alg, corvyn::read_i32),
       optional_field("attestationVerified", out.attestation_verified, corvyn::read_flag),
       optional_field("attestationSubject", out.attestation_subject, corvyn::read_text),
       field("attestationCertCount", true, out.attestation_cert_count, corvyn::read_u64),
       field("flags", true, out.flags, read_flags),
       field("signCount", true, out.sign_count, corvyn::read_u32),
       field("rpIdHash", true, out.rp_id_hash, corvyn::read_text),
       field("authData", true, out.auth_data, corvyn::read_text),
       field("challenge", true, out.challenge, corvyn::read_text),
       field("extensions", true, out.extensions, corvyn::read_text_list),
       field("elapsedMs", true, out.elapsed_ms, corvyn::read_u64)});
  return finish(std::move(read), std::move(out));
}

// The assertions form a list because one request can be answered for several accounts. Each
// element carries its own flags, counter and signature verdict, while challenge and elapsedMs
// belong to the request as a whole.
Result<PlaygroundAuthenticateResult> ReplyDecoder<PlaygroundAuthenticateResult>::decode(const Json& value) {
  PlaygroundAuthenticateResult out;
  auto assertions = [](const Json& v) { return corvyn::read_list<PlaygroundAssertionDto>(v, read_assertion); };
  auto read = corvyn::read_record(value, "PlaygroundAuthenticateResult",
                                  {field("rpId", true, out.rp_id, corvyn::read_text),
                                   field("challenge", true, out.challenge, corvyn::read_text),
                                   field("discoverable", true, out.discoverable, corvyn::read_flag),
                                   field("userVerification", true, out.user_verification, corvyn::read_text),
                                   field("assertions", true, out.assertions, assertions),
                                   field("elapsedMs", true, out.elapsed_ms, corvyn::read_u64)});
  return finish(std::move(read), std::move(out));
}

// The overall level is read from the reply and not worked out from the items, so nothing here
// notices if the two disagree. checkedAt stays text and is not parsed as a time.
Result<HealthCheckReportDto> ReplyDecoder<HealthCheckReportDto>::decode(const Json& value) {
  HealthCheckReportDto out;
  auto items = [](const Json& v) { return corvyn::read_list<HealthCheckItemDto>(v, read_health_item); };
  auto read = corvyn::read_record(value, "HealthCheckReportDto",
                                  {field("overall", true, out.overall, read_health_level),
                                   field("items", true, out.items, items),
                                   field("productName", true, out.product_name, corvyn::read_text),
                                   field("aaguid", true, out.aaguid, corvyn::read_text),
                                   field("checkedAt", true, out.checked_at, corvyn::read_text)});
  return finish(std::move(read), std::move(out));
}

// Reads a JSON list of exactly 32 byte values. The elements are read first, so one that is no byte
// is reported before a wrong length is.
Result<std::array<std::uint8_t, 32>> ReplyDecoder<std::array<std::uint8_t, 32>>::decode(const Json& value) {
  auto bytes = decode_as<Bytes>(value);
  if (!bytes.ok()) return corvyn::make_error(bytes.error());
  // Guards the copy below: 33 bytes would run past the end of the array, and 31 would leave its
  // last byte at zero unnoticed.
  if (bytes->size() != 32) return corvyn::make_error(fmt::format("invalid length {}, expected an array of length 32", bytes->size()));
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Reads a list whose members are known by position alone: credential id, salt, secret, product
// name, aaguid. Salt and secret are both 32 bytes long, as are the names both text, so swapping
// two of a kind on one side would decode without an error. The order must match the sender's.
Result<BackupKeyMaterial> ReplyDecoder<BackupKeyMaterial>::decode(const Json& value) {
  // Needed beside the count below, since an object with five members would also have size 5.
  if (!value.is_array()) return corvyn::make_error(corvyn::invalid_type(value, "a tuple of size 5"));
  // The indexes 0 to 4 below rely on this check. A list of four or six is refused as a whole; no
  // member is defaulted or ignored.
  if (value.size() != 5) return corvyn::make_error(fmt::format("invalid length {}, expected a tuple of size 5", value.size()));
  BackupKeyMaterial out;
  // From here the first member that fails ends the decoding, and its error text is passed on
  // unchanged, without its position. A salt of 31 bytes gives "invalid length 31, expected an
  // array of length 32", and a secret of 31 bytes gives the same.
  auto credential_id = decode_as<Bytes>(value[0]);
  if (!credential_id.ok()) return corvyn::make_error(credential_id.error());
  auto salt = decode_as<std::array<std::uint8_t, 32>>(value[1]);
  if (!salt.ok()) return corvyn::make_error(salt.error());
  auto secret = decode_as<std::array<std::uint8_t, 32>>(value[2]);
  if (!secret.ok()) return corvyn::make_error(secret.error());
  auto product_name = corvyn::read_text(value[3]);
  if (!product_name.ok()) return corvyn::make_error(product_name.error());
  auto aaguid = corvyn::read_text(value[4]);
  if (!aaguid.ok()) return corvyn::make_error(aaguid.error());
  // Reached only once all five members have been read. The byte list and the texts are moved to
  // spare a copy; the two fixed arrays hold their bytes inline, so moving them would gain nothing.
  out.credential_id = std::move(*credential_id);
  out.salt = *salt;
  out.secret = *secret;
  out.product_name = std::move(*product_name);
  out.aaguid = std::move(*aaguid);
  return out;
}

}  // namespace corvyn_key_manager_lib::device
