// Metadata service: status, download and lookups of the model database.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> get_mds_status(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> update_mds(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> lookup_mds(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto aaguid = args.text("aaguid");
  if (!aaguid.ok()) co_return reject(call, aaguid.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> lookup_mds_raw(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto aaguid = args.text("aaguid");
  if (!aaguid.ok()) co_return reject(call, aaguid.error());
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
