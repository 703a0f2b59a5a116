// The entry point: routes each request kind to the code that does its work.
#include "qxv_fido_core/service.h"

#include <fmt/format.h>

#include <openssl/crypto.h>

#include "operations/backup_key.h"
#include "operations/bio_enroll.h"
#include "operations/device_info.h"
#include "operations/fingerprints.h"
#include "operations/health_check.h"
#include "operations/key_anchor.h"
#include "operations/passkeys.h"
#include "operations/pin_settings.h"
#include "operations/playground.h"
#include "model/pin.h"
#include "operations/raw_command.h"
#include "operations/reset.h"
#include "operations/reset_wizard.h"
#include "model/response.h"
#include "transport/selection.h"
#include "transport/statics.h"

namespace qxv_fido_core {

// The name comes from the static `operation` member of the kind's type, not from its fields, so
// every alternative of ServiceRequest must have one or this does not compile.
std::string_view operation_name(const ServiceRequest& request) {
  return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::operation; }, request);
}

// Has the same parameters as an event callback and drops what it gets; the payload is taken by
// value and destroyed on return.
void noop_event_sink(void* /*context*/, std::string_view /*event*/, corvyn::Json /*payload*/) {}

namespace {

using corvyn::Json;
using corvyn::Result;

// One `run` overload per kind: the parameter type alone selects it, so a new alternative of
// ServiceRequest needs its own overload here before execute_request compiles.
Result<Json> run(const kind::GetDeviceStatus&, const EventSink&) {
  return fido::to_response_value(fido::list_devices());
}

Result<Json> run(const kind::PollDeviceStatus&, const EventSink&) {
  // The check comes before list_devices, so a poll during a wizard run touches no key. The answer
  // is then a successful null, neither an error nor an empty list. GetDeviceStatus has no such
  // check and lists the devices even then.
  if (fido::flag_set(fido::RESET_RUNNING)) return Json(nullptr);
  return fido::to_response_value(fido::list_devices());
}

Result<Json> run(const kind::SelectDevice& kind, const EventSink&) {
  return fido::to_response_value(fido::select_device(kind.device_id));
}

Result<Json> run(const kind::GetDeviceInfo&, const EventSink&) {
  return fido::to_response_value(fido::get_device_info());
}

Result<Json> run(const kind::ProbeIsU2fOnly&, const EventSink&) {
  // Two answers are nested here: `!u2f_only` asks whether the probe failed, `*u2f_only` is what it
  // found. A probe that succeeds with false is answered as false, not as an error.
  auto u2f_only = fido::probe_is_u2f_only();
  if (!u2f_only) return corvyn::make_error(u2f_only.error());
  return Json(*u2f_only);
}

Result<Json> run(const kind::RegisterKeyAnchor& kind, const EventSink&) {
  return fido::to_response_value(fido::register_key_anchor(kind));
}

Result<Json> run(const kind::RegisterKeyAnchorU2f& kind, const EventSink&) {
  return fido::to_response_value(fido::register_key_anchor_u2f(kind.key_handles));
}

Result<Json> run(const kind::IdentifyKey& kind, const EventSink&) {
  return fido::to_response_value(fido::identify_key(kind.credential_ids, kind.pin));
}

Result<Json> run(const kind::IdentifyKeyU2f& kind, const EventSink&) {
  return fido::to_response_value(fido::identify_key_u2f(kind.key_handles));
}

Result<Json> run(const kind::IdentifyKeyU2fSilent& kind, const EventSink&) {
  return fido::to_response_value(fido::identify_u2f_silent(kind.key_handles));
}

Result<Json> run(const kind::GetPinRetries&, const EventSink&) {
  auto retries = fido::get_pin_retries();
  if (!retries) return corvyn::make_error(retries.error());
  // The outer layer is failure, the inner one is whether a count exists. With 0 retries left the
  // inner value is still present, so the reply is 0; null means that the call succeeded without
  // giving a count.
  return *retries ? Json(**retries) : Json(nullptr);
}

Result<Json> run(const kind::SetPin& kind, const EventSink&) {
  return fido::to_response_value(fido::set_pin(kind.pin));
}

Result<Json> run(const kind::ChangePin& kind, const EventSink&) {
  return fido::to_response_value(fido::change_pin(kind.current_pin, kind.new_pin));
}

Result<Json> run(const kind::SetMinPinLength& kind, const EventSink&) {
  return fido::to_response_value(fido::set_min_pin_length(kind.pin, kind.min_length));
}

Result<Json> run(const kind::ForceChangePin& kind, const EventSink&) {
  return fido::to_response_value(fido::force_change_pin(kind.pin));
}

Result<Json> run(const kind::ToggleAlwaysUv& kind, const EventSink&) {
  return fido::to_response_value(fido::toggle_always_uv(kind.pin));
}

Result<Json> run(const kind::GetPasskeyMetadata& kind, const EventSink&) {
  return fido::to_response_value(fido::get_passkey_metadata(kind.pin));
}

Result<Json> run(const kind::ListPasskeys& kind, const EventSink&) {
  return fido::to_response_value(fido::list_passkeys(kind.pin));
}

Result<Json> run(const kind::DeletePasskey& kind, const EventSink&) {
  return fido::to_response_value(fido::delete_passkey(kind.credential_id, kind.pin));
}

Result<Json> run(const kind::GetBioSensorInfo&, const EventSink&) {
  return fido::to_response_value(fido::get_bio_sensor_info());
}

Result<Json> run(const kind::ListFingerprints& kind, const EventSink&) {
  return fido::to_response_value(fido::enumerate_fingerprints(kind.pin));
}

Result<Json> run(const kind::SetFingerprintName& kind, const EventSink&) {
  return fido::to_response_value(fido::set_fingerprint_name(kind.template_id, kind.name, kind.pin));
}

Result<Json> run(const kind::RemoveFingerprint& kind, const EventSink&) {
  return fido::to_response_value(fido::remove_fingerprint(kind.template_id, kind.pin));
}

Result<Json> run(const kind::StartBioEnroll& kind, const EventSink& sink) {
  return fido::to_response_value(fido::start_bio_enroll(kind.pin, kind.friendly_name, sink, kind.number));
}

Result<Json> run(const kind::ExecuteCtapCommand& kind, const EventSink& sink) {
  return fido::to_response_value(fido::execute_raw_command(kind.request, sink));
}

Result<Json> run(const kind::CancelBioEnroll&, const EventSink&) {
  // Nothing is checked here, so the reply is null whether or not an enrolment is under way.
  fido::cancel_bio_enroll();
  return Json(nullptr);
}

Result<Json> run(const kind::ResetDevice&, const EventSink&) {
  // Success carries no value, so null stands for it; a failure keeps its own error.
  if (auto reset = fido::reset_device(); !reset) return corvyn::make_error(reset.error());
  return Json(nullptr);
}

Result<Json> run(const kind::StartResetWizard&, const EventSink& sink) {
  // The call returns when the wizard has ended, and the steps in between reach the caller only
  // through `sink`. A failure is seen twice, as the last event and as this error, with the same
  // text.
  if (auto wizard = fido::start_reset_wizard(sink); !wizard) return corvyn::make_error(wizard.error());
  return Json(nullptr);
}

Result<Json> run(const kind::CancelReset&, const EventSink&) {
  // Only raises the flag and answers at once: null means that the cancellation was noted, not that
  // the wizard has stopped. The wizard ends its run itself, and its outcome is the reply to
  // StartResetWizard.
  fido::set_flag(fido::RESET_CANCELLED, true);
  return Json(nullptr);
}

Result<Json> run(const kind::PlaygroundRegister& kind, const EventSink&) {
  return fido::to_response_value(fido::playground_register(kind.request));
}

Result<Json> run(const kind::PlaygroundAuthenticate& kind, const EventSink&) {
  return fido::to_response_value(fido::playground_authenticate(kind.request));
}

Result<Json> run(const kind::PlaygroundPinRequirement& kind, const EventSink&) {
  // As with the U2F probe, the first test is for failure; a successful false must reach the caller
  // as false.
  auto needed = fido::playground_pin_needed(kind.request);
  if (!needed) return corvyn::make_error(needed.error());
  return Json(*needed);
}

Result<Json> run(const kind::RunHealthCheck& kind, const EventSink& sink) {
  return fido::to_response_value(
      fido::perform_health_check(kind.entries, kind.pin, kind.registered_record_id, sink));
}

Result<Json> run(const kind::DeriveHmacSecretForBackup& kind, const EventSink&) {
  auto material = fido::make_backup_key_material(kind.pin);
  if (!material) return corvyn::make_error(material.error());
  // The JSON has to be built before the two wipes below, since it is made from the same buffers.
  // OPENSSL_cleanse is used because a plain memset on memory that is about to be freed may be
  // optimised away. The reply itself still carries the secret, so whoever receives it has to
  // handle it as such.
  Json reply = to_json(*material);
  OPENSSL_cleanse(material->secret.data(), material->secret.size());
  OPENSSL_cleanse(material->salt.data(), material->salt.size());
  return reply;
}

Result<Json> run(const kind::RecoverHmacSecretForRestore& kind, const EventSink&) {
  auto secret = fido::recover_backup_secret(kind.credential_id, kind.pin, kind.salt);
  if (!secret) return corvyn::make_error(secret.error());
  // Same order as for the derived material: convert first, then wipe, or the reply would be built
  // from overwritten bytes.
  Json reply = bytes_to_json(*secret);
  OPENSSL_cleanse(secret->data(), secret->size());
  return reply;
}

}  // namespace

// An exception escaping a kind is a crash of the operation, not an answer: it reaches the blocking task that
// called us, where the panic hook logs it and the command is rejected as a failed task.
std::uint64_t number_bio_enrolment() { return fido::number_enrolment(); }

// The request is taken by value and lives until the operation returns, so the references the `run`
// overloads take to its fields stay valid throughout.
Result<Json> execute_request(ServiceRequest request, const EventSink& sink) {
  // Runs ahead of the dispatch, so a refused PIN ends here and no operation starts. The overloads
  // do not repeat this check; code that called an operation directly would go without it.
  if (auto refusal = fido::refuse_unsendable_pin(request)) return corvyn::make_error(std::move(*refusal));
  // The generic lambda is instantiated for each kind, which turns the runtime alternative into a
  // static type that overload resolution can use.
  return std::visit([&](const auto& kind) { return run(kind, sink); }, request);
}

}  // namespace qxv_fido_core
