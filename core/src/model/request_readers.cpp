// Readers of the request records the page sends (see requests.h).
#include <fmt/format.h>

#include <array>

#include "corvyn/json_read.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core {

using corvyn::field;

namespace {

// The order is the contract of the array form: element i is stored under name i. Adding or moving
// a name changes which arrays are accepted and how they are read.
constexpr std::array<const char*, 4> kCtapCommandFields{"commandType", "cmdCode", "payloadHex", "timeoutMs"};

// The four-element array form of the request, named member by member.
corvyn::Result<corvyn::Json> ctap_command_members(const corvyn::Json& value) {
  // Anything but an array passes through unchanged, so an object goes on as it is and read_record
  // judges the rest.
  if (!value.is_array()) return value;
  // The array form cannot leave a member out, so even the optional ones take a place: three
  // elements fail with "invalid length 3, expected struct CtapCommandRequest with 4 elements".
  if (value.size() != kCtapCommandFields.size()) {
    return corvyn::make_error(fmt::format("invalid length {}, expected struct CtapCommandRequest with {} elements",
                                          value.size(), kCtapCommandFields.size()));
  }
  corvyn::Json object = corvyn::Json::object();
  // For example ["x", 4, "a1", 500] becomes commandType "x", cmdCode 4, payloadHex "a1" and
  // timeoutMs 500.
  for (std::size_t i = 0; i < kCtapCommandFields.size(); ++i) object[kCtapCommandFields[i]] = value[i];
  return object;
}

}  // namespace

// Brings the array form into object form first, so one list of fields serves both.
corvyn::Result<CtapCommandRequest> read_ctap_command_request(const corvyn::Json& given) {
  auto value = ctap_command_members(given);
  if (!value) return corvyn::make_error(value.error());
  CtapCommandRequest out;
  auto read = corvyn::read_record(*value, "CtapCommandRequest",
                                {field("commandType", true, out.command_type, corvyn::read_text),
                                 field("cmdCode", false, out.cmd_code,
                                       [](const corvyn::Json& v) -> corvyn::Result<std::optional<std::uint8_t>> {
                                         // read_u8 yields a bare number but the target is an
                                         // optional, so the lambda wraps it and hands an error on
                                         // as it is. A given 0 becomes a filled optional holding
                                         // 0, not an empty one.
                                         auto n = corvyn::read_u8(v);
                                         if (!n) return corvyn::make_error(n.error());
                                         return std::optional<std::uint8_t>(*n);
                                       }),
                                 field("payloadHex", true, out.payload_hex, corvyn::read_text),
                                 field("timeoutMs", false, out.timeout_ms,
                                       [](const corvyn::Json& v) -> corvyn::Result<std::optional<std::uint64_t>> {
                                         auto n = corvyn::read_u64(v);
                                         if (!n) return corvyn::make_error(n.error());
                                         return std::optional<std::uint64_t>(*n);
                                       })});
  // out may be partly filled when reading fails; returning the error drops it.
  if (!read) return corvyn::make_error(read.error());
  return out;
}

// The requirement texts and algorithm names are taken as sent: this reader looks at the shape of
// the record, not at whether the values are known ones. pin goes through read_optional_secret_text
// instead of a plain text reader.
corvyn::Result<PlaygroundRegisterRequest> read_playground_register_request(const corvyn::Json& value) {
  PlaygroundRegisterRequest out;
  auto read = corvyn::read_record(value, "PlaygroundRegisterRequest",
                                {field("userName", true, out.user_name, corvyn::read_text),
                                 field("userVerification", true, out.user_verification, corvyn::read_text),
                                 field("residentKey", true, out.resident_key, corvyn::read_text),
                                 field("attestation", true, out.attestation, corvyn::read_text),
                                 field("algorithms", true, out.algorithms, corvyn::read_text_list),
                                 field("excludeCredentials", false, out.exclude_credentials, corvyn::read_text_list),
                                 field("pin", false, out.pin, corvyn::read_optional_secret_text)});
  if (!read) return corvyn::make_error(read.error());
  return out;
}

namespace {

// An entry is an object with a credentialId, not a bare text as in excludeCredentials above.
corvyn::Result<PlaygroundAllowCredential> read_allow_credential(const corvyn::Json& value) {
  PlaygroundAllowCredential out;
  auto read = corvyn::read_record(value, "PlaygroundAllowCredential",
                                {field("credentialId", true, out.credential_id, corvyn::read_text)});
  if (!read) return corvyn::make_error(read.error());
  return out;
}

// publicKeyAlg is read as a signed number because the COSE algorithms used here are negative: -7
// for P-256, -8 for Ed25519.
corvyn::Result<PlaygroundKnownCredential> read_known_credential(const corvyn::Json& value) {
  // The braces value-initialize the record, so public_key_alg is not indeterminate before the read
  // fills it in.
  PlaygroundKnownCredential out{};
  auto read = corvyn::read_record(value, "PlaygroundKnownCredential",
                                {field("credentialId", true, out.credential_id, corvyn::read_text),
                                 field("publicKey", true, out.public_key, corvyn::read_text),
                                 field("publicKeyAlg", true, out.public_key_alg, corvyn::read_i32)});
  if (!read) return corvyn::make_error(read.error());
  return out;
}

}  // namespace

// Each lambda binds read_list to the reader of one entry type. Both lists are flagged true, unlike
// excludeCredentials of a registration, which is flagged false.
corvyn::Result<PlaygroundAuthenticateRequest> read_playground_authenticate_request(const corvyn::Json& value) {
  PlaygroundAuthenticateRequest out;
  auto read = corvyn::read_record(
      value, "PlaygroundAuthenticateRequest",
      {field("pin", false, out.pin, corvyn::read_optional_secret_text),
       field("allowCredentials", true, out.allow_credentials,
             [](const corvyn::Json& v) { return corvyn::read_list<PlaygroundAllowCredential>(v, read_allow_credential); }),
       field("knownCredentials", true, out.known_credentials,
             [](const corvyn::Json& v) { return corvyn::read_list<PlaygroundKnownCredential>(v, read_known_credential); }),
       field("userVerification", true, out.user_verification, corvyn::read_text)});
  if (!read) return corvyn::make_error(read.error());
  return out;
}

// Reads no PIN: the request describes an operation, and residentKey is its one optional member.
corvyn::Result<PlaygroundPinCheckRequest> read_playground_pin_check_request(const corvyn::Json& value) {
  PlaygroundPinCheckRequest out;
  auto read = corvyn::read_record(value, "PlaygroundPinCheckRequest",
                                {field("operation", true, out.operation, corvyn::read_text),
                                 field("userVerification", true, out.user_verification, corvyn::read_text),
                                 field("residentKey", false, out.resident_key, corvyn::read_optional_text)});
  if (!read) return corvyn::make_error(read.error());
  return out;
}

}  // namespace qxv_fido_core
