/*
 * Folds a decrypted backup into the local key store, ledger template and fingerprint names.
 * merge_backup_payload holds the data-file lock, loads the local state, merges in memory through
 * merge_records and merge_template_fields, and only then writes, so a failed load returns before
 * its first write. The helpers change the loaded copies in place and count into one ImportResult,
 * which the caller gets only when the writes have succeeded. compare_time_texts on the version
 * texts of two matched records decides which one wins.
 */
#include "backup/backup_merge.h"

#include <fmt/format.h>

#include <algorithm>

#include "corvyn/date_time.h"
#include "corvyn/log.h"
#include "corvyn/rfc3339.h"
#include "corvyn/atomic_file.h"
#include "data_files_lock.h"
#include "key_settings/fingerprint_names.h"
#include "ledger/template_rules.h"

namespace corvyn_key_manager_lib::backup {
namespace {

constexpr std::string_view kCommandsTarget = "corvyn_key_manager_lib::commands";

using ledger::KeyRecords;
using ledger::RegisteredKeyRecord;
using ledger::record_version;

// The record R is matched to: the first with R's id, else the first with R's credential id.
KeyRecords::iterator find_match(KeyRecords& records, const RegisteredKeyRecord& imported) {
  // The id search covers the whole list first, so a record with the same id wins over an earlier
  // one that shares only the credential id. The result is end() when neither search finds one.
  auto by_id = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == imported.id; });
  if (by_id != records.end()) return by_id;
  return std::find_if(records.begin(), records.end(),
                      [&](const auto& r) { return r.credential_id == imported.credential_id; });
}

// Another record than `place` that already carries the imported record's id or credential id.
const RegisteredKeyRecord* clash(const KeyRecords& records, KeyRecords::const_iterator place,
                                 const RegisteredKeyRecord& imported) {
  // With local records 1/x and 2/y (id/credential id), an imported 1/y is matched to the first by
  // id, but the second already carries y and is returned. nullptr means the replacement repeats
  // nothing.
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (it == place) continue;
    if (it->id == imported.id || it->credential_id == imported.credential_id) return &*it;
  }
  return nullptr;
}

// Each imported record raises exactly one of the added, updated, kept-newer and clashing counts.
// Appended records are searched too, so an id that the backup holds twice is added once and its
// second copy is compared with the first.
void merge_records(KeyRecords& local, const KeyRecords& imported, ImportResult& result) {
  for (const auto& r : imported) {
    auto match = find_match(local, r);
    if (match == local.end()) {
      local.push_back(r);
      ++result.added_keys;
      continue;
    }
    const std::string& last_connected = compare_time_texts(r.last_connected_at, match->last_connected_at) ==
                                                std::strong_ordering::greater
                                            ? r.last_connected_at
                                            : match->last_connected_at;
    // The copy is needed because last_connected may refer into *match, which *match = r
    // overwrites. The later time is put back after the branches, even when the local record is
    // otherwise kept.
    std::string merged_last_connected = last_connected;
    const auto order = compare_time_texts(record_version(r), record_version(*match));
    if (order == std::strong_ordering::greater) {
      if (const auto* other = clash(local, match, r)) {
        // Replacing would leave two records with one id or credential id; the local one stays.
        corvyn::log::warn(kCommandsTarget,
                          "Backup import: record {} (credential {}) was not applied over record {}: record {} "
                          "(credential {}) already has its id or credential id",
                          r.id, r.credential_id, match->id, other->id, other->credential_id);
        ++result.clashing_keys;
      } else {
        *match = r;
        ++result.updated_keys;
      }
    } else if (order == std::strong_ordering::less) {
      ++result.kept_newer_keys;
    } else {
      // With equal versions the imported texts and tags win, but custom fields merge by id: local
      // {a:1, b:2} and imported {b:3, c:4} give {a:1, b:3, c:4}.
      match->nickname = r.nickname;
      match->color_tag = r.color_tag;
      match->memo = r.memo;
      match->tags = r.tags;
      for (const auto& [id, value] : r.custom_fields) match->custom_fields[id] = value;
      ++result.updated_keys;
    }
    match->last_connected_at = std::move(merged_last_connected);
  }
}

// Appends the imported fields the merged list does not know yet; answers whether one was appended.
bool merge_template_fields(std::vector<ledger::CustomFieldDef>& merged,
                           const std::vector<ledger::CustomFieldDef>& imported, ImportResult& result) {
  bool appended = false;
  for (const auto& field : imported) {
    // merged includes the fields appended earlier in this loop, so an id repeated in the backup
    // goes in once. Testing this before the limit keeps known fields out of the skipped count.
    const bool known = std::any_of(merged.begin(), merged.end(), [&](const auto& f) { return f.id == field.id; });
    if (known) continue;
    if (merged.size() >= ledger::kMaxTemplateFields) {
      ++result.skipped_template_fields;
      continue;
    }
    auto copy = ledger::clone_custom_field_def(field);
    const std::string label = ledger::unicode_lower(copy.label);
    // The definition still arrives under its own id, but archived, so the import adds no second
    // active field whose label differs at most in case.
    if (std::any_of(merged.begin(), merged.end(),
                    [&](const auto& f) { return !f.archived && ledger::unicode_lower(f.label) == label; })) {
      copy.archived = true;
    }
    merged.push_back(std::move(copy));
    appended = true;
  }
  return appended;
}

}  // namespace

corvyn::Json to_json(const ImportResult& r) {
  corvyn::Json j = corvyn::Json::object();
  j["importedKeysCount"] = r.imported_keys;
  j["addedKeysCount"] = r.added_keys;
  j["updatedKeysCount"] = r.updated_keys;
  j["keptNewerKeysCount"] = r.kept_newer_keys;
  j["importedFingerprintsCount"] = r.imported_fingerprints;
  j["skippedTemplateFieldsCount"] = r.skipped_template_fields;
  j["clashingKeysCount"] = r.clashing_keys;
  return j;
}

// As instants, 2024-01-01T09:00:00+09:00 equals 2024-01-01T00:00:00Z, although the texts differ.
// One text that does not parse is enough to switch both to byte order, where an empty text is less
// than a non-empty one.
std::strong_ordering compare_time_texts(std::string_view a, std::string_view b) {
  const auto ia = corvyn::parse_rfc3339(a);
  const auto ib = corvyn::parse_rfc3339(b);
  if (ia && ib) {
    if (auto c = ia->seconds <=> ib->seconds; c != 0) return c;
    return ia->nanosecond <=> ib->nanosecond;
  }
  // Byte order: the first differing byte (unsigned) decides, a prefix is the smaller.
  const auto ua = std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(a.data()), a.size());
  const auto ub = std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(b.data()), b.size());
  const int c = ua.compare(ub);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

corvyn::Result<ImportResult> merge_backup_payload(const AppHandle& app, const BackupPayload& payload) {
  // One hold over every load and write, so no ledger, template or name change of another command falls
  // between them; the key is never touched here.
  auto lock = lock_data_files(app);
  if (!lock) return corvyn::make_error(lock.error());
  ImportResult result;
  // Counts the backup's records whatever becomes of them: 5 may split into 2 added, 1 updated, 1
  // kept newer and 1 clashing.
  result.imported_keys = static_cast<std::uint32_t>(payload.keys.size());

  auto local = ledger::load_key_store(app);
  if (!local) return corvyn::make_error(local.error());
  auto names_path = key_settings::fingerprints_json_path(app);
  if (!names_path) return corvyn::make_error(names_path.error());
  // A names file that cannot be read at all stops the import before anything is written.
  auto stored_names = key_settings::read_stored_fingerprint_names(*names_path);
  if (!stored_names) return corvyn::make_error(stored_names.error());
  key_settings::FingerprintNames merged_names = std::move(stored_names->names);

  merge_records(*local, payload.keys, result);

  // Stays empty when the backup has no template or adds no field; the template file is then not
  // written and its version not raised. One or more appended fields raise it by one, say from 3 to
  // 4.
  std::optional<ledger::LedgerTemplate> new_template;
  if (payload.ledger_template) {
    auto local_template = ledger::load_ledger_template(app);
    if (!local_template) return corvyn::make_error(local_template.error());
    std::vector<ledger::CustomFieldDef> fields;
    for (const auto& f : local_template->fields) fields.push_back(ledger::clone_custom_field_def(f));
    if (merge_template_fields(fields, payload.ledger_template->fields, result)) {
      new_template = ledger::LedgerTemplate{local_template->version + 1, corvyn::now_rfc3339(), std::move(fields)};
    }
    if (result.skipped_template_fields > 0) {
      corvyn::log::warn(kCommandsTarget, "Backup import: {} template field(s) left out: the template holds at most {}",
                        result.skipped_template_fields, ledger::kMaxTemplateFields);
    }
  }

  // The count covers only ids new to the local names. If a is known locally and the backup names a
  // and b, both names are taken but the count is 1.
  for (const auto& [id, name] : payload.fingerprint_names) {
    if (!merged_names.contains(id)) ++result.imported_fingerprints;
    merged_names[id] = name;
  }

  if (new_template) {
    if (auto saved = ledger::save_ledger_template_file(app, *new_template); !saved) {
      return corvyn::make_error(saved.error());
    }
  }

  auto keys_path = ledger::key_store_path(app);
  if (!keys_path) return corvyn::make_error(keys_path.error());
  if (auto written = corvyn::write_file_atomically(*keys_path, ledger::serialize_key_store(*local)); !written) {
    return corvyn::make_error(fmt::format("keys.json 書き込み失敗: {}", written.error()));
  }

  // The text is built before a damaged file is set aside, so a serialization failure leaves that
  // file in place. Setting it aside must succeed before the write, which would otherwise replace
  // the only copy.
  auto names_text = key_settings::fingerprint_names_to_json(merged_names);
  if (!names_text) return corvyn::make_error(fmt::format("JSON シリアライズ失敗: {}", names_text.error()));
  if (stored_names->damaged) {
    // The damaged file is kept aside as fingerprints.json.bak before the imported names replace it.
    if (auto aside = key_settings::set_aside_unreadable_names(*names_path, *stored_names->damaged); !aside) {
      return corvyn::make_error(fmt::format("fingerprints.json 書き込み失敗: {}", aside.error()));
    }
  }
  if (auto written = corvyn::write_file_atomically(*names_path, *names_text); !written) {
    return corvyn::make_error(fmt::format("fingerprints.json 書き込み失敗: {}", written.error()));
  }
  return result;
}

}  // namespace corvyn_key_manager_lib::backup
