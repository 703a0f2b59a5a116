// Commands that serve the application as a whole: ending it, the page's log lines, saving a file.
#include <asio/awaitable.hpp>

#include <fmt/format.h>

#include "app_log.h"
#include "commands/handlers.h"
#include "corvyn/atomic_file.h"
#include "corvyn/base64.h"
#include "corvyn/log.h"

namespace corvyn_key_manager_lib::commands {
namespace {

constexpr std::string_view kCommandsTarget = "corvyn_key_manager_lib::commands";
// 32 MiB (32 * 1024 * 1024), measured on the decoded bytes. The padded Base64 text of a file at
// the limit is about a third longer, 44,739,244 characters.
constexpr std::size_t kMaxSavedFileBytes = 33'554'432;

// Both checks come before the write, so undecodable or oversized data leaves an existing file at
// the path untouched. Success carries no value, only JSON null.
Outcome save_binary(const std::string& file_path, const std::string& data_base64) {
  auto bytes = corvyn::base64_decode(data_base64);
  if (!bytes.ok()) return corvyn::make_error("ファイルのデータの形式が正しくありません。");
  if (bytes->size() > kMaxSavedFileBytes) return corvyn::make_error("ファイルが大きすぎます。");
  auto written = corvyn::write_file_atomically(file_path, *bytes);
  if (!written.ok()) return corvyn::make_error(fmt::format("ファイルの保存に失敗しました ({}): {}", file_path, written.error()));
  return Json(nullptr);
}

}  // namespace

void exit_app(const AppHandle& app, shell::CommandCall& call) {
  corvyn::log::info(kCommandsTarget, "Exit requested from the app");
  app.shell->request_exit(0);
  resolve(call, nullptr);
}

void write_frontend_log(const AppHandle&, shell::CommandCall& call) {
  const Args args(call);
  auto level = args.text("level");
  if (!level.ok()) return reject(call, level.error());
  auto message = args.text("message");
  if (!message.ok()) return reject(call, message.error());
  // The app_log qualifier is required: without it the name would find this command instead of the
  // log writer.
  app_log::write_frontend_log(*level, *message);
  resolve(call, nullptr);
}

// The parameters are taken by value because a coroutine can outlive its caller's references while
// suspended.
asio::awaitable<void> save_binary_file(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto file_path = args.text("filePath");
  if (!file_path.ok()) co_return reject(call, file_path.error());
  auto data_base64 = args.text("dataBase64");
  if (!data_base64.ok()) co_return reject(call, data_base64.error());
  // The work owns both texts, so it needs nothing from args or call, which is moved away on the
  // next statement.
  auto work = [path = std::move(*file_path), data = std::move(*data_base64)] {
    return app_log::log_operation_result("Save file", save_binary(path, data));
  };
  auto task = answer_from_blocking(std::move(call), std::move(work));
  co_await std::move(task);
}

}  // namespace corvyn_key_manager_lib::commands
