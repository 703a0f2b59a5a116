// Backups: export, inspection, import and saving of encrypted ledger backups. Key derivation and touches
// run in the blocking task.
#include <openssl/crypto.h>

#include "app_log.h"
#include "backup/backup_operations.h"
#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {
namespace {

// Turns a text result into the reply: the text becomes a JSON string, and an error keeps its
// wording.
Outcome text_outcome(corvyn::Result<std::string> result) {
  if (!result) return corvyn::make_error(result.error());
  return Json(std::move(result).value());
}

// Gives the import result in its JSON form, or passes the error text on unchanged.
Outcome import_outcome(const corvyn::Result<backup::ImportResult>& result) {
  if (!result) return corvyn::make_error(result.error());
  return backup::to_json(*result);
}

}  // namespace

// Takes the password out of the arguments before the call is moved into the blocking task, which
// then owns both. A password that is missing or not text is refused without starting the task.
asio::awaitable<void> export_backup_password(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto password = args.text("password");
  if (!password.ok()) co_return reject(call, password.error());
  // The lambda is mutable because the captured password is overwritten inside it; a const capture
  // could not be wiped.
  auto task = answer_from_blocking(std::move(call), [app, password = std::move(*password)]() mutable -> Outcome {
    auto text = backup::export_backup_password(app, password);
    // Wiped as soon as the export returns, with a result or an error, and before logging.
    // OPENSSL_cleanse is used because a plain memset on memory that is not read again may be
    // optimised away.
    OPENSSL_cleanse(password.data(), password.size());
    return text_outcome(app_log::log_operation_result(backup::kExportPasswordStep, std::move(text)));
  });
  co_await std::move(task);
}

asio::awaitable<void> export_backup_hmac(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  // A missing or null PIN is not an error: it reaches the export as an empty optional. A PIN of
  // the wrong type is still refused.
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = answer_from_blocking(std::move(call), [app, pin = std::move(*pin)]() mutable -> Outcome {
    // The key derivation is passed in as a function, so the export itself does not fix how the key
    // material is obtained.
    auto text = backup::export_backup_hmac(app, pin, backup::derive_key_material_on_key);
    // Without a PIN there is no buffer to wipe, and the optional must not be dereferenced.
    if (pin) OPENSSL_cleanse(pin->data(), pin->size());
    return text_outcome(app_log::log_operation_result(backup::kExportHmacStep, std::move(text)));
  });
  co_await std::move(task);
}

asio::awaitable<void> inspect_backup_file(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto backup_content = args.text("backupContent");
  if (!backup_content.ok()) co_return reject(call, backup_content.error());
  auto task = answer_from_blocking(std::move(call), [content = std::move(*backup_content)]() -> Outcome {
    auto inspection = backup::inspect_backup_file(content);
    // Only a failure is logged here; a successful inspection goes straight back as the reply.
    if (!inspection) app_log::log_operation_failure(backup::kInspectStep, inspection.error());
    return inspection;
  });
  co_await std::move(task);
}

asio::awaitable<void> import_backup_password(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  // Arguments are checked one after the other, so when both are missing the rejection names
  // backupContent.
  auto backup_content = args.text("backupContent");
  if (!backup_content.ok()) co_return reject(call, backup_content.error());
  auto password = args.text("password");
  if (!password.ok()) co_return reject(call, password.error());
  auto task = answer_from_blocking(
      std::move(call), [app, content = std::move(*backup_content), password = std::move(*password)]() mutable -> Outcome {
        auto result = backup::import_backup_password(app, content, password);
        OPENSSL_cleanse(password.data(), password.size());
        // The result goes through the log step first and is then turned into JSON, so an error is
        // logged before the call is rejected with it.
        return import_outcome(backup::log_import_result(backup::kImportPasswordStep, std::move(result)));
      });
  co_await std::move(task);
}

asio::awaitable<void> import_backup_hmac(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto backup_content = args.text("backupContent");
  if (!backup_content.ok()) co_return reject(call, backup_content.error());
  // As in the export, an absent PIN is passed on as none and left to the import to deal with.
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto task = answer_from_blocking(
      std::move(call), [app, content = std::move(*backup_content), pin = std::move(*pin)]() mutable -> Outcome {
        // The counterpart of the export's derivation function: this one is handed in to recover
        // the key for an existing backup.
        auto result = backup::import_backup_hmac(app, content, pin, backup::recover_backup_key);
        if (pin) OPENSSL_cleanse(pin->data(), pin->size());
        return import_outcome(backup::log_import_result(backup::kImportHmacStep, std::move(result)));
      });
  co_await std::move(task);
}

// Calls run_blocking directly instead of answer_from_blocking, so the call stays in this coroutine
// and can be answered after the logging step.
asio::awaitable<void> save_backup_file(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto file_path = args.text("filePath");
  if (!file_path.ok()) co_return reject(call, file_path.error());
  auto content = args.text("content");
  if (!content.ok()) co_return reject(call, content.error());
  // Logged after the blocking task, so that a failed task is logged too.
  auto task = runtime::run_blocking(
      [path = std::move(*file_path), content = std::move(*content)]() -> corvyn::Result<void> {
        return backup::save_backup_file(path, content);
      });
  auto joined = co_await std::move(task);
  // Two levels of failure are folded into one result: a task that failed as a whole becomes the
  // task error text, while a task that finished brings its own success or save error. The log step
  // and the answer below then need only one path.
  corvyn::Result<void> outcome = joined.ok() ? std::move(*joined.value) : corvyn::Result<void>(corvyn::make_error(task_error_text(joined.failure)));
  outcome = app_log::log_operation_result(backup::kSaveStep, std::move(outcome));
  if (!outcome) co_return reject(call, outcome.error());
  // Saving has no value to return, so success is answered with null.
  resolve(call, nullptr);
}

}  // namespace corvyn_key_manager_lib::commands
