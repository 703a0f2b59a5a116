#pragma once
// Merging a decrypted backup into the local ledger, template and fingerprint names: newer local edits
// survive an older backup, records are matched by id and then by credential id, imported template fields are
// appended (never replacing a local definition) and imported fingerprint names win. The three files are
// written through their owners' writers in the order template, keys.json, fingerprints.json.
#include <compare>
#include <cstdint>
#include <string_view>

#include "app_handle.h"
#include "backup/backup_file.h"
#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::backup {

struct ImportResult {
  std::uint32_t imported_keys = 0;
  std::uint32_t added_keys = 0;
  std::uint32_t updated_keys = 0;
  std::uint32_t kept_newer_keys = 0;         // left out: the local record is newer
  std::uint32_t imported_fingerprints = 0;
  std::uint32_t skipped_template_fields = 0;  // imported fields beyond the template's limit
  // Left out although newer: applying them would repeat another local record's id or credential id.
  std::uint32_t clashing_keys = 0;

  bool operator==(const ImportResult&) const = default;
};

corvyn::Json to_json(const ImportResult& result);

// Two time texts as instants when both are RFC 3339 date-times, else byte for byte.
std::strong_ordering compare_time_texts(std::string_view a, std::string_view b);

corvyn::Result<ImportResult> merge_backup_payload(const AppHandle& app, const BackupPayload& payload);

}  // namespace corvyn_key_manager_lib::backup
