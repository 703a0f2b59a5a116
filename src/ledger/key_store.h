#pragma once
// The key ledger file keys.json: its records, reading and writing them, and the one way every command
// changes the file (load, change and write whole under the data-file lock).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::ledger {

// Custom values of a record by field id, in byte order of the ids.
using CustomValues = std::map<std::string, corvyn::Json>;

struct RegisteredKeyRecord {
  std::string id;
  std::string credential_id;  // lower-case hexadecimal for anchors this program made
  std::string protocol = "ctap2";
  std::string rp_id;
  std::string nickname;
  std::string color_tag;
  std::string memo;
  std::vector<std::string> tags;
  std::string product_name;
  std::string aaguid;
  std::string registered_at;
  std::string last_connected_at;
  std::optional<std::string> updated_at;
  CustomValues custom_fields;

  bool operator==(const RegisteredKeyRecord&) const = default;
};

using KeyRecords = std::vector<RegisteredKeyRecord>;

// The record's version: when it was last edited, else when it was registered.
inline const std::string& record_version(const RegisteredKeyRecord& record) {
  return record.updated_at ? *record.updated_at : record.registered_at;
}

// "u2f" is the U2F class; every other protocol text is FIDO2.
inline bool is_u2f_protocol(std::string_view protocol) { return protocol == "u2f"; }

// The record's JSON object: 14 members in order, `updatedAt` left out when absent, `customFields` when empty.
corvyn::Json to_json(const RegisteredKeyRecord& record);
corvyn::Result<RegisteredKeyRecord> read_registered_key_record(const corvyn::Json& value);
// A whole keys.json text (a KeyStoreFile) read strictly; the version is read and dropped.
corvyn::Result<KeyRecords> read_key_store_text(std::string_view text);

// The pretty keys.json text of {version 1, keys}.
std::string serialize_key_store(const KeyRecords& records);
// Appends the compact JSON list of the records (the reply and the backup form).
void write_key_records(const KeyRecords& records, std::string& out);
corvyn::Json key_records_to_json(const KeyRecords& records);

// <application data directory>/keys.json; the directory is created when missing.
corvyn::Result<std::filesystem::path> key_store_path(const AppHandle& app);
// The ledger in file order; an empty list when keys.json does not exist. Takes no lock: the file is always
// renamed into place whole.
corvyn::Result<KeyRecords> load_key_store(const AppHandle& app);
// Writes the records whole over keys.json (temporary file and rename). The caller holds the data-file lock.
corvyn::Result<void> write_key_store(const std::filesystem::path& path, const KeyRecords& records);

// Under the data-file lock: loads the ledger, lets `change` edit it and writes it back when `change` answers
// true. An error of the load, of `change` or of the write is answered and nothing else is written.
corvyn::Result<bool> change_key_store(const AppHandle& app, const std::function<corvyn::Result<bool>(KeyRecords&)>& change);

// Replaces the first record whose id or credential id equals the new record's (exact text), else appends.
void upsert_into(KeyRecords& records, const RegisteredKeyRecord& record);
// upsert_into on the file, under the lock; answers the record it was given.
corvyn::Result<RegisteredKeyRecord> upsert_key_record(const AppHandle& app, const RegisteredKeyRecord& record);

}  // namespace corvyn_key_manager_lib::ledger
