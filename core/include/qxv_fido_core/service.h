#pragma once
// The one entry point of the security-key core. The application builds a ServiceRequest, picks an
// EventSink and calls execute_request, which runs the request on the calling thread from start to end
// (it may block for touch waits, the reset wizard or an enrolment) and answers a JSON value or an error
// text. Calls may come from several threads: exchanges with a key are serialised inside the core, while
// the status, selection and cancel kinds never wait for a key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core {

// One struct per request kind, in the order of the kinds (0 to 34). `operation` is the operation name.
namespace kind {

struct GetDeviceStatus {
  static constexpr std::string_view operation = "getDeviceStatus";
};
struct PollDeviceStatus {
  static constexpr std::string_view operation = "pollDeviceStatus";
};
struct SelectDevice {
  static constexpr std::string_view operation = "selectDevice";
  std::string device_id;
};
struct GetDeviceInfo {
  static constexpr std::string_view operation = "getDeviceInfo";
};
struct ProbeIsU2fOnly {
  static constexpr std::string_view operation = "probeIsU2fOnly";
};
struct RegisterKeyAnchor {
  static constexpr std::string_view operation = "registerKeyAnchor";
  std::vector<Bytes> exclude_credential_ids;
  std::optional<std::string> pin;
  bool uv_without_pin = false;    // no PIN given and the key has built-in user verification
  bool allow_touch_only = false;  // the page allows a registration with touch only
};
struct RegisterKeyAnchorU2f {
  static constexpr std::string_view operation = "registerKeyAnchorU2f";
  std::vector<Bytes> key_handles;
};
struct IdentifyKey {
  static constexpr std::string_view operation = "identifyKey";
  std::vector<Bytes> credential_ids;
  std::optional<std::string> pin;
};
struct IdentifyKeyU2f {
  static constexpr std::string_view operation = "identifyKeyU2f";
  std::vector<Bytes> key_handles;
};
struct IdentifyKeyU2fSilent {
  static constexpr std::string_view operation = "identifyKeyU2fSilent";
  std::vector<Bytes> key_handles;
};
struct SetPin {
  static constexpr std::string_view operation = "setPin";
  std::string pin;
};
struct ChangePin {
  static constexpr std::string_view operation = "changePin";
  std::string current_pin;
  std::string new_pin;
};
struct GetPinRetries {
  static constexpr std::string_view operation = "getPinRetries";
};
struct SetMinPinLength {
  static constexpr std::string_view operation = "setMinPinLength";
  std::optional<std::string> pin;
  std::uint8_t min_length = 0;
};
struct ForceChangePin {
  static constexpr std::string_view operation = "forceChangePin";
  std::string pin;
};
struct ToggleAlwaysUv {
  static constexpr std::string_view operation = "toggleAlwaysUv";
  std::string pin;
};
struct GetPasskeyMetadata {
  static constexpr std::string_view operation = "getPasskeyMetadata";
  std::optional<std::string> pin;
};
struct ListPasskeys {
  static constexpr std::string_view operation = "listPasskeys";
  std::optional<std::string> pin;
};
struct DeletePasskey {
  static constexpr std::string_view operation = "deletePasskey";
  std::string credential_id;  // hexadecimal text
  std::optional<std::string> pin;
};
struct GetBioSensorInfo {
  static constexpr std::string_view operation = "getBioSensorInfo";
};
struct ListFingerprints {
  static constexpr std::string_view operation = "listFingerprints";
  std::string pin;
};
struct SetFingerprintName {
  static constexpr std::string_view operation = "setFingerprintName";
  std::string template_id;  // hexadecimal text
  std::string name;  // the new friendly name
  std::string pin;
};
struct RemoveFingerprint {
  static constexpr std::string_view operation = "removeFingerprint";
  std::string template_id;  // hexadecimal text
  std::string pin;
};
struct StartBioEnroll {
  static constexpr std::string_view operation = "startBioEnroll";
  std::string pin;
  std::optional<std::string> friendly_name;
  // The number number_bio_enrolment gave the enrolment when it was asked for; none: numbered as it starts.
  std::optional<std::uint64_t> number = std::nullopt;
};
struct CancelBioEnroll {
  static constexpr std::string_view operation = "cancelBioEnroll";
};
struct ResetDevice {
  static constexpr std::string_view operation = "resetDevice";
};
struct StartResetWizard {
  static constexpr std::string_view operation = "startResetWizard";
};
struct CancelReset {
  static constexpr std::string_view operation = "cancelReset";
};
struct ExecuteCtapCommand {
  static constexpr std::string_view operation = "executeCtapCommand";
  CtapCommandRequest request;
};
struct PlaygroundRegister {
  static constexpr std::string_view operation = "playgroundRegister";
  PlaygroundRegisterRequest request;
};
struct PlaygroundAuthenticate {
  static constexpr std::string_view operation = "playgroundAuthenticate";
  PlaygroundAuthenticateRequest request;
};
struct PlaygroundPinRequirement {
  static constexpr std::string_view operation = "playgroundPinRequirement";
  PlaygroundPinCheckRequest request;
};
struct RunHealthCheck {
  static constexpr std::string_view operation = "runHealthCheck";
  std::vector<HealthLedgerEntry> entries;
  std::optional<std::string> pin;
  std::optional<std::string> registered_record_id;
};
struct DeriveHmacSecretForBackup {
  static constexpr std::string_view operation = "deriveHmacSecretForBackup";
  std::optional<std::string> pin;
};
struct RecoverHmacSecretForRestore {
  static constexpr std::string_view operation = "recoverHmacSecretForRestore";
  Bytes credential_id;
  std::optional<std::string> pin;
  std::array<std::uint8_t, 32> salt{};
};

}  // namespace kind

// The 35 request kinds; the variant index is the kind's number.
using ServiceRequest = std::variant<
    kind::GetDeviceStatus, kind::PollDeviceStatus, kind::SelectDevice, kind::GetDeviceInfo,
    kind::ProbeIsU2fOnly, kind::RegisterKeyAnchor, kind::RegisterKeyAnchorU2f, kind::IdentifyKey,
    kind::IdentifyKeyU2f, kind::IdentifyKeyU2fSilent, kind::SetPin, kind::ChangePin, kind::GetPinRetries,
    kind::SetMinPinLength, kind::ForceChangePin, kind::ToggleAlwaysUv, kind::GetPasskeyMetadata,
    kind::ListPasskeys, kind::DeletePasskey, kind::GetBioSensorInfo, kind::ListFingerprints,
    kind::SetFingerprintName, kind::RemoveFingerprint, kind::StartBioEnroll, kind::CancelBioEnroll,
    kind::ResetDevice, kind::StartResetWizard, kind::CancelReset, kind::ExecuteCtapCommand,
    kind::PlaygroundRegister, kind::PlaygroundAuthenticate, kind::PlaygroundPinRequirement,
    kind::RunHealthCheck, kind::DeriveHmacSecretForBackup, kind::RecoverHmacSecretForRestore>;

static_assert(std::variant_size_v<ServiceRequest> == 35);

// The camelCase operation name of the request's kind ("getDeviceInfo", ...), for the caller's log.
std::string_view operation_name(const ServiceRequest& request);

// Where the core's progress events go ("ctap-keepalive", "bio-enroll-progress", "reset-progress",
// "health-check-progress"). `emit` is called on the thread of execute_request, often while a key is held;
// it owns the payload from then on and must not call back into the core. The core never keeps a sink
// beyond the call.
using EmitFunction = void (*)(void* context, std::string_view event, corvyn::Json payload);

struct EventSink {
  void* context = nullptr;  // handed back to `emit` unchanged
  EmitFunction emit = nullptr;
};

// Drops every event.
void noop_event_sink(void* context, std::string_view event, corvyn::Json payload);

// Numbers an enrolment when it is asked for, ahead of its startBioEnroll request (which carries the number):
// a cancelBioEnroll from then on calls it off, even one that runs before the request does.
std::uint64_t number_bio_enrolment();

// Runs one request and answers its JSON reply (records as the core writes them, null for kinds without
// a result) or an error text. Never throws.
corvyn::Result<corvyn::Json> execute_request(ServiceRequest request, const EventSink& sink);

}  // namespace qxv_fido_core
