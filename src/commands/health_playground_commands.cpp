// Health check and the WebAuthn playground.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> run_health_check(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto registered_record_id = args.optional_text("registeredRecordId");
  if (!registered_record_id.ok()) co_return reject(call, registered_record_id.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> playground_register(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "PlaygroundRegisterRequest", qxv_fido_core::read_playground_register_request);
  if (!request.ok()) co_return reject(call, request.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> playground_authenticate(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "PlaygroundAuthenticateRequest", qxv_fido_core::read_playground_authenticate_request);
  if (!request.ok()) co_return reject(call, request.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> playground_pin_requirement(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "PlaygroundPinCheckRequest", qxv_fido_core::read_playground_pin_check_request);
  if (!request.ok()) co_return reject(call, request.error());
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
