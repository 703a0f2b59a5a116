// Key settings: PIN, passkeys, fingerprints, authenticator configuration and reset.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> set_pin(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> change_pin(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto current_pin = args.text("currentPin");
  if (!current_pin.ok()) co_return reject(call, current_pin.error());
  auto new_pin = args.text("newPin");
  if (!new_pin.ok()) co_return reject(call, new_pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> get_pin_retries(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> set_min_pin_length(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto min_length = args.small_number("minLength");
  if (!min_length.ok()) co_return reject(call, min_length.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> force_change_pin(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> toggle_always_uv(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> get_passkey_metadata(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> list_passkeys(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> delete_passkey(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto credential_id = args.text("credentialId");
  if (!credential_id.ok()) co_return reject(call, credential_id.error());
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> get_bio_sensor_info(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> list_fingerprints(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> set_fingerprint_name(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto template_id = args.text("templateId");
  if (!template_id.ok()) co_return reject(call, template_id.error());
  auto name = args.text("name");
  if (!name.ok()) co_return reject(call, name.error());
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> remove_fingerprint(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto template_id = args.text("templateId");
  if (!template_id.ok()) co_return reject(call, template_id.error());
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> start_bio_enroll(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto friendly_name = args.optional_text("friendlyName");
  if (!friendly_name.ok()) co_return reject(call, friendly_name.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> cancel_bio_enroll(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> reset_device(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> start_reset_wizard(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> cancel_reset(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
