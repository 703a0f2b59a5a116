/*
 * Applies user edits to stored records and to the template. Record edits run as a callback inside
 * change_key_store, which answers true to have the records written, false to leave the file alone,
 * or an error to refuse. The template lives in its own file, so save_ledger_template takes the
 * data-file lock itself around its load, validation and write.
 */
#include "ledger/record_edits.h"

#include <algorithm>

#include "corvyn/date_time.h"
#include "data_files_lock.h"
#include "ledger/template_rules.h"

namespace corvyn_key_manager_lib::ledger {

// A value that is not an object gives an empty set, not an error.
CustomValues custom_values_of(const corvyn::Json& object) {
  CustomValues values;
  if (!object.is_object()) return values;
  for (const auto& [key, value] : object.items()) values[key] = value;
  return values;
}

corvyn::Result<RegisteredKeyRecord> update_key_memo(const AppHandle& app, const KeyDetailsEdit& edit) {
  RegisteredKeyRecord updated;
  auto changed = change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == edit.id; });
    if (found == records.end()) return corvyn::make_error("指定されたキーが見つかりません。");
    // Compared inside the callback, against the record as just loaded, so no other save can fall
    // between the check and the write.
    if (edit.record_version && *edit.record_version != record_version(*found)) {
      return corvyn::make_error(std::string(kRecordChangedText));
    }
    updated = *found;
    // The template is loaded only when custom values are submitted, so an unreadable template does
    // not block a change of nickname or memo.
    if (edit.custom_fields) {
      auto ledger_template = load_ledger_template(app);
      if (!ledger_template) return corvyn::make_error(ledger_template.error());
      auto values = validate_custom_fields(ledger_template->fields, updated.custom_fields,
                                           custom_values_of(*edit.custom_fields));
      if (!values) return corvyn::make_error(values.error());
      updated.custom_fields = std::move(*values);
    }
    // These four are replaced outright: an empty text or list in the edit clears the stored one.
    updated.nickname = edit.nickname;
    updated.color_tag = edit.color_tag;
    updated.memo = edit.memo;
    updated.tags = edit.tags;
    updated.updated_at = corvyn::now_rfc3339();
    // The edited record itself is replaced: an earlier record that shares its credential id (an edited or
    // imported file can hold one) is not overwritten with this one's details.
    *found = updated;
    return true;
  });
  if (!changed) return corvyn::make_error(changed.error());
  return updated;
}

corvyn::Result<bool> delete_registered_key(const AppHandle& app, const std::string& id) {
  return change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    const auto before = records.size();
    std::erase_if(records, [&](const auto& r) { return r.id == id; });
    // An unknown id leaves the count as it was, which answers false and skips the write.
    return records.size() != before;
  });
}

corvyn::Result<LedgerTemplate> save_ledger_template(const AppHandle& app, const LedgerTemplate& requested) {
  auto lock = lock_data_files(app);
  if (!lock) return corvyn::make_error(lock.error());
  // Loaded under the lock, so the request is validated against the very template it is about to
  // replace.
  auto stored = load_ledger_template(app);
  if (!stored) return corvyn::make_error(stored.error());
  auto saved = validate_ledger_template(*stored, requested, corvyn::now_rfc3339());
  if (!saved) return saved;
  if (auto written = save_ledger_template_file(app, *saved); !written) return corvyn::make_error(written.error());
  return saved;
}

}  // namespace corvyn_key_manager_lib::ledger
