// Key ledger: registration, identification, records, template and CSV export.
#include "app_log.h"
#include "commands/handlers.h"
#include "ledger/csv_export.h"
#include "ledger/identification.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"
#include "ledger/record_edits.h"
#include "ledger/registration.h"
#include "ledger/reregistration.h"

namespace corvyn_key_manager_lib::commands {
namespace {

using ledger::RegisteredKeyRecord;

// Serves the page's ledger commands by reading their arguments, running the ledger call in a
// blocking task and turning its result into JSON or an error. The work holds its own copies of the
// app handle and the arguments. Calls that change or export the ledger pass through
// log_operation_result, which hands the result back for the answer; the two plain loads log only
// their failures, and identification logs nothing here. The small helpers below give commands with
// the same kind of result the same form of answer.
Outcome record_outcome(const corvyn::Result<RegisteredKeyRecord>& result) {
  if (!result) return corvyn::make_error(result.error());
  return ledger::to_json(*result);
}

// Keeps three cases apart: a failure is an error, a match is the record, and no match is a null
// answer, not an error.
Outcome optional_record_outcome(const corvyn::Result<std::optional<RegisteredKeyRecord>>& result) {
  if (!result) return corvyn::make_error(result.error());
  // The first star reaches the optional inside the result and the second the record inside the
  // optional, so the test must come before the second.
  return *result ? ledger::to_json(**result) : Json(nullptr);
}

// Shared by loading and saving, so the page gets a template in the same form from both.
Outcome template_outcome(const corvyn::Result<ledger::LedgerTemplate>& result) {
  if (!result) return corvyn::make_error(result.error());
  return ledger::to_json(*result);
}

}  // namespace

asio::awaitable<void> get_registered_keys(AppHandle app, shell::CommandCall call) {
  // The return type is spelled out because the error and the JSON returns differ in type, and a
  // lambda cannot deduce one type from both.
  auto task = answer_from_blocking(std::move(call), [app]() -> Outcome {
    auto records = ledger::load_key_store(app);
    // An unreadable ledger is an error here, whereas the health check takes it as empty. The page
    // can therefore tell a failed load from a ledger without keys.
    if (!records) {
      app_log::log_operation_failure("Load key ledger", records.error());
      return corvyn::make_error(records.error());
    }
    return ledger::key_records_to_json(*records);
  });
  co_await std::move(task);
}

asio::awaitable<void> register_key(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto nickname = args.text("nickname");
  if (!nickname.ok()) co_return reject(call, nickname.error());
  auto color_tag = args.text("colorTag");
  if (!color_tag.ok()) co_return reject(call, color_tag.error());
  auto memo = args.text("memo");
  if (!memo.ok()) co_return reject(call, memo.error());
  auto tags = args.text_list("tags");
  if (!tags.ok()) co_return reject(call, tags.error());
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto custom_fields = args.optional_object("customFields");
  if (!custom_fields.ok()) co_return reject(call, custom_fields.error());
  // This flag may be left out, unlike allowModelMismatch in reregister_key; its default is filled
  // in below.
  auto allow_touch_only = args.optional_flag("allowTouchOnly");
  if (!allow_touch_only.ok()) co_return reject(call, allow_touch_only.error());
  // The values are matched by position, and nickname, color tag and memo are all text, so swapping
  // two of them would still compile and file them under the wrong fields. A missing allowTouchOnly
  // becomes false; a given true or false is kept.
  ledger::RegisterKeyArgs request{std::move(*nickname), std::move(*color_tag), std::move(*memo), std::move(*tags),
                                  std::move(*pin),      std::move(*custom_fields), allow_touch_only->value_or(false)};
  auto task = answer_from_blocking(std::move(call), [app, request = std::move(request)]() -> Outcome {
    // Registration runs first, then its result is logged and handed back, so the log and the
    // answer speak of the same attempt.
    auto result = app_log::log_operation_result("Register key to ledger", ledger::register_key(app, request));
    if (!result) return corvyn::make_error(result.error());
    return ledger::to_json(*result);
  });
  co_await std::move(task);
}

asio::awaitable<void> reregister_key(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto record_id = args.text("recordId");
  if (!record_id.ok()) co_return reject(call, record_id.error());
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  // Read with `flag` and not `optional_flag`: no default is supplied here, so the page has to
  // state its choice.
  auto allow_model_mismatch = args.flag("allowModelMismatch");
  if (!allow_model_mismatch.ok()) co_return reject(call, allow_model_mismatch.error());
  auto task = answer_from_blocking(std::move(call), [app, id = std::move(*record_id), pin = std::move(*pin), allow = *allow_model_mismatch] {
    return record_outcome(app_log::log_operation_result("Re-register key", ledger::reregister_key(app, id, pin, allow)));
  });
  co_await std::move(task);
}

asio::awaitable<void> identify_connected_key(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  // The PIN may be absent; it is then passed on as an empty optional, and the ledger code decides
  // what can be done without it.
  auto task = answer_from_blocking(std::move(call), [app, pin = std::move(*pin)] {
    return optional_record_outcome(ledger::identify_connected_key(app, pin));
  });
  co_await std::move(task);
}

asio::awaitable<void> identify_connected_key_silent(AppHandle app, shell::CommandCall call) {
  // This variant has no PIN to pass, as it reads no arguments. Its answers have the same form as
  // those of identify_connected_key, with null for no match.
  auto task = answer_from_blocking(std::move(call), [app] { return optional_record_outcome(ledger::identify_connected_key_silent(app)); });
  co_await std::move(task);
}

asio::awaitable<void> update_key_memo(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto id = args.text("id");
  if (!id.ok()) co_return reject(call, id.error());
  auto nickname = args.text("nickname");
  if (!nickname.ok()) co_return reject(call, nickname.error());
  auto color_tag = args.text("colorTag");
  if (!color_tag.ok()) co_return reject(call, color_tag.error());
  auto memo = args.text("memo");
  if (!memo.ok()) co_return reject(call, memo.error());
  auto tags = args.text_list("tags");
  if (!tags.ok()) co_return reject(call, tags.error());
  auto custom_fields = args.optional_object("customFields");
  if (!custom_fields.ok()) co_return reject(call, custom_fields.error());
  // The version is optional and is compared with nothing here; what the page sent travels with the
  // edit to update_key_memo.
  auto record_version = args.optional_text("recordVersion");
  if (!record_version.ok()) co_return reject(call, record_version.error());
  // Matched by position, as in register_key. The first four values are all text, so exchanging id
  // and nickname would compile and aim the edit at the wrong id.
  ledger::KeyDetailsEdit edit{std::move(*id),   std::move(*nickname), std::move(*color_tag),
                              std::move(*memo), std::move(*tags),     std::move(*custom_fields),
                              std::move(*record_version)};
  auto task = answer_from_blocking(std::move(call), [app, edit = std::move(edit)] {
    return record_outcome(app_log::log_operation_result("Update key details", ledger::update_key_memo(app, edit)));
  });
  co_await std::move(task);
}

asio::awaitable<void> delete_registered_key(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto id = args.text("id");
  if (!id.ok()) co_return reject(call, id.error());
  // Only the id is needed: this command asks for no PIN and sends no device request of its own.
  auto task = answer_from_blocking(std::move(call), [app, id = std::move(*id)]() -> Outcome {
    auto removed = app_log::log_operation_result("Delete key from ledger", ledger::delete_registered_key(app, id));
    if (!removed) return corvyn::make_error(removed.error());
    // The page receives the value that the deletion gave, not a bare null as in
    // remove_fingerprint.
    return Json(*removed);
  });
  co_await std::move(task);
}

asio::awaitable<void> get_ledger_template(AppHandle app, shell::CommandCall call) {
  auto task = answer_from_blocking(std::move(call), [app]() -> Outcome {
    auto loaded = ledger::load_ledger_template(app);
    // A failure is logged but does not end the work; template_outcome then turns the same result
    // into the error answer.
    if (!loaded) app_log::log_operation_failure("Load ledger template", loaded.error());
    return template_outcome(loaded);
  });
  co_await std::move(task);
}

asio::awaitable<void> save_ledger_template(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  // The page's object is parsed before the blocking task is made, so a template that
  // read_ledger_template refuses is rejected without any attempt to save it.
  auto requested = args.record("template", "LedgerTemplate", ledger::read_ledger_template);
  if (!requested.ok()) co_return reject(call, requested.error());
  auto task = answer_from_blocking(std::move(call), [app, requested = std::move(*requested)] {
    return template_outcome(
        app_log::log_operation_result("Save ledger template", ledger::save_ledger_template(app, requested)));
  });
  co_await std::move(task);
}

asio::awaitable<void> export_ledger_csv(AppHandle app, shell::CommandCall call) {
  const Args args(call);
  auto file_path = args.text("filePath");
  if (!file_path.ok()) co_return reject(call, file_path.error());
  auto headers = args.text_list("headers");
  if (!headers.ok()) co_return reject(call, headers.error());
  // Path, headers and labels all come from the page, and this command fills in no default for
  // them. A bad one is rejected before the export starts, so no file is written for it.
  auto labels = args.record("labels", "CsvLabels", ledger::read_csv_labels);
  if (!labels.ok()) co_return reject(call, labels.error());
  auto task = answer_from_blocking(std::move(call), [app, path = std::move(*file_path), headers = std::move(*headers),
                                 labels = std::move(*labels)]() -> Outcome {
    auto written = app_log::log_operation_result("Export ledger CSV", ledger::export_ledger_csv(app, path, headers, labels));
    if (!written) return corvyn::make_error(written.error());
    // As with a deletion, the value of a successful export is passed to the page as it stands.
    return Json(*written);
  });
  co_await std::move(task);
}

}  // namespace corvyn_key_manager_lib::commands
