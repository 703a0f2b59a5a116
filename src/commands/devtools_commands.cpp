// Developer tools: raw CTAP commands, CBOR and JSON conversion, JWT decoding, text files.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> execute_ctap_command(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto request = args.record("request", "CtapCommandRequest", qxv_fido_core::read_ctap_command_request);
  if (!request.ok()) co_return reject(call, request.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> dev_decode_cbor(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto input = args.optional_text("input");
  if (!input.ok()) co_return reject(call, input.error());
  auto hex = args.optional_text("hex");
  if (!hex.ok()) co_return reject(call, hex.error());
  auto format = args.optional_text("format");
  if (!format.ok()) co_return reject(call, format.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> dev_encode_cbor(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto json = args.text("json");
  if (!json.ok()) co_return reject(call, json.error());
  auto format = args.optional_text("format");
  if (!format.ok()) co_return reject(call, format.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> dev_parse_jwt(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto jwt = args.text("jwt");
  if (!jwt.ok()) co_return reject(call, jwt.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> dev_read_file_text(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto path = args.text("path");
  if (!path.ok()) co_return reject(call, path.error());
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
