// Backups: export, inspection, import and saving of encrypted ledger backups.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> export_backup_password(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto password = args.text("password");
  if (!password.ok()) co_return reject(call, password.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> export_backup_hmac(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> inspect_backup_file(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto backup_content = args.text("backupContent");
  if (!backup_content.ok()) co_return reject(call, backup_content.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> import_backup_password(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto backup_content = args.text("backupContent");
  if (!backup_content.ok()) co_return reject(call, backup_content.error());
  auto password = args.text("password");
  if (!password.ok()) co_return reject(call, password.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> import_backup_hmac(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto backup_content = args.text("backupContent");
  if (!backup_content.ok()) co_return reject(call, backup_content.error());
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> save_backup_file(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto file_path = args.text("filePath");
  if (!file_path.ok()) co_return reject(call, file_path.error());
  auto content = args.text("content");
  if (!content.ok()) co_return reject(call, content.error());
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
