// Key ledger: registration, identification, records, template and CSV export.
// Until the feature is in this build, each command reads its arguments and then refuses with a text that
// names the command.
#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {
namespace {

// The record's own reader is not in this build yet: only its being an object is checked.
Result<Json> any_object(const Json& value) { return value; }

}  // namespace

asio::awaitable<void> get_registered_keys(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> register_key(AppHandle, shell::CommandCall call) {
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
  auto allow_touch_only = args.optional_flag("allowTouchOnly");
  if (!allow_touch_only.ok()) co_return reject(call, allow_touch_only.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> reregister_key(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto record_id = args.text("recordId");
  if (!record_id.ok()) co_return reject(call, record_id.error());
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  auto allow_model_mismatch = args.flag("allowModelMismatch");
  if (!allow_model_mismatch.ok()) co_return reject(call, allow_model_mismatch.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> identify_connected_key(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto pin = args.optional_text("pin");
  if (!pin.ok()) co_return reject(call, pin.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> identify_connected_key_silent(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> update_key_memo(AppHandle, shell::CommandCall call) {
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
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> delete_registered_key(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto id = args.text("id");
  if (!id.ok()) co_return reject(call, id.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> get_ledger_template(AppHandle, shell::CommandCall call) {
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> save_ledger_template(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto ledger_template = args.record("template", "LedgerTemplate", any_object);
  if (!ledger_template.ok()) co_return reject(call, ledger_template.error());
  co_return reject(call, not_available(call.name));
}

asio::awaitable<void> export_ledger_csv(AppHandle, shell::CommandCall call) {
  const Args args(call);
  auto file_path = args.text("filePath");
  if (!file_path.ok()) co_return reject(call, file_path.error());
  auto headers = args.text_list("headers");
  if (!headers.ok()) co_return reject(call, headers.error());
  auto labels = args.record("labels", "CsvLabels", any_object);
  if (!labels.ok()) co_return reject(call, labels.error());
  co_return reject(call, not_available(call.name));
}

}  // namespace corvyn_key_manager_lib::commands
