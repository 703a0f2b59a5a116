#pragma once
// The plain edits of the ledger's files: a record's details, removing records, and saving the template.
// Each is one load, change and write under the data-file lock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"

namespace corvyn_key_manager_lib::ledger {

struct KeyDetailsEdit {
  std::string id;
  std::string nickname;
  std::string color_tag;
  std::string memo;
  std::vector<std::string> tags;
  std::optional<corvyn::Json> custom_fields;  // an object; none keeps the record's values
  // The record version (record_version) of the copy the edit was made on; none writes without comparing.
  std::optional<std::string> record_version;
};

// The refusal of an edit made on a copy older than the stored record.
inline constexpr std::string_view kRecordChangedText = "RECORD_CHANGED: このキーの登録情報は別のウィンドウで変更されました。";

// A JSON object's members as custom values.
CustomValues custom_values_of(const corvyn::Json& object);

// Refused with kRecordChangedText, writing nothing, when the edit names a version the stored record no longer has:
// another window saved the record after this edit's copy was read, and its changes would be undone silently.
corvyn::Result<RegisteredKeyRecord> update_key_memo(const AppHandle& app, const KeyDetailsEdit& edit);
// True when at least one record had the id (all of them are removed); false leaves the file untouched.
corvyn::Result<bool> delete_registered_key(const AppHandle& app, const std::string& id);
corvyn::Result<LedgerTemplate> save_ledger_template(const AppHandle& app, const LedgerTemplate& requested);

}  // namespace corvyn_key_manager_lib::ledger
