// Uninstalling the application.
#include <fmt/format.h>

#include "commands/handlers.h"
#include "uninstall/uninstall.h"

namespace corvyn_key_manager_lib::commands {

asio::awaitable<void> uninstall_app(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto keep_data = args.flag("keepData");
  if (!keep_data.ok()) co_return reject(call, keep_data.error());
  auto work = [app, keep = *keep_data] {
    return uninstall::uninstall_app(*app.shell, keep, uninstall::kThisPlatform, uninstall::read_environment());
  };
  // The awaited task is made in a statement of its own (see answer_from_blocking).
  auto task = runtime::run_blocking(std::move(work));
  auto joined = co_await std::move(task);
  if (!joined.ok()) {
    co_return reject(call, fmt::format("アンインストール処理に失敗しました: {}", runtime::describe(joined.failure)));
  }
  resolve(call, uninstall::to_json(*joined.value));
}

}  // namespace corvyn_key_manager_lib::commands
