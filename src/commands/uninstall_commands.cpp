// Uninstalling the application.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> uninstall_app(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto keep_data = args.flag("keepData");
  if (!keep_data.ok()) co_return reject(call, keep_data.error());
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
