/*
 * Converts the key ledger between keys.json and records in memory, and changes the file under a
 * lock. A change goes through change_key_store: lock, load, edit the list, write it whole. Plain
 * loads use the same reading path without the lock. Strict reading and fixed member names mean
 * that the writer and the reader of a record must be altered together.
 */
#include "ledger/key_store.h"

#include <fmt/format.h>


#include "corvyn/atomic_file.h"
#include "corvyn/json_read.h"
#include "data_files_lock.h"
#include "ledger/data_dir.h"
#include "ledger/ledger_json_text.h"
#include "ledger/struct_reader.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using corvyn::Json;

// The values stay as raw JSON and are not checked against the template here. emplace keeps the
// first value should a key occur twice.
corvyn::Result<CustomValues> read_custom_values(const Json& value) {
  if (!value.is_object()) return corvyn::make_error(corvyn::invalid_type(value, "a map"));
  CustomValues values;
  for (const auto& [key, member] : value.items()) values.emplace(key, member);
  return values;
}

// Wraps read_text so that its result fits an optional target; an error passes through unchanged.
corvyn::Result<std::optional<std::string>> read_some_text(const Json& value) {
  auto text = corvyn::read_text(value);
  if (!text) return corvyn::make_error(text.error());
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

Json to_json(const RegisteredKeyRecord& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["credentialId"] = r.credential_id;
  out["protocol"] = r.protocol;
  out["rpId"] = r.rp_id;
  out["nickname"] = r.nickname;
  out["colorTag"] = r.color_tag;
  out["memo"] = r.memo;
  out["tags"] = r.tags;
  out["productName"] = r.product_name;
  out["aaguid"] = r.aaguid;
  out["registeredAt"] = r.registered_at;
  out["lastConnectedAt"] = r.last_connected_at;
  // These last two members are written only when they hold something, and the reader marks both as
  // not required, so a record without them survives a write and a read unchanged.
  if (r.updated_at) out["updatedAt"] = *r.updated_at;
  if (!r.custom_fields.empty()) {
    Json custom = Json::object();
    // The map's ids are unique, so each one is a new member of the object.
    for (const auto& [id, value] : r.custom_fields) corvyn::append_new_member(custom, id, value);
    out["customFields"] = std::move(custom);
  }
  return out;
}

corvyn::Result<RegisteredKeyRecord> read_registered_key_record(const Json& value) {
  RegisteredKeyRecord r;
  // Read into an optional first, so that a record without the member keeps the default "ctap2" of
  // the struct.
  std::optional<std::string> protocol;
  auto read = read_struct(value, "RegisteredKeyRecord",
                          {member("id", true, r.id, corvyn::read_text),
                           member("credentialId", true, r.credential_id, corvyn::read_text),
                           member("protocol", false, protocol, read_some_text, false),
                           member("rpId", true, r.rp_id, corvyn::read_text),
                           member("nickname", true, r.nickname, corvyn::read_text),
                           member("colorTag", true, r.color_tag, corvyn::read_text),
                           member("memo", true, r.memo, corvyn::read_text),
                           member("tags", true, r.tags, corvyn::read_text_list),
                           member("productName", true, r.product_name, corvyn::read_text),
                           member("aaguid", true, r.aaguid, corvyn::read_text),
                           member("registeredAt", true, r.registered_at, corvyn::read_text),
                           member("lastConnectedAt", true, r.last_connected_at, corvyn::read_text),
                           member("updatedAt", false, r.updated_at, read_some_text),
                           member("customFields", false, r.custom_fields, read_custom_values, false)});
  if (!read) return corvyn::make_error(read.error());
  if (protocol) r.protocol = std::move(*protocol);
  return r;
}

// The first record that fails to read fails the whole text, so no partial ledger is returned. The
// version must be present and fit 32 bits, but its value is not compared with anything: a file
// with version 2 is read like one with version 1.
corvyn::Result<KeyRecords> read_key_store_text(std::string_view text) {
  auto parsed = corvyn::parse_json_strict(text);
  if (!parsed) return corvyn::make_error(parsed.error());
  std::uint32_t version = 0;
  KeyRecords records;
  auto read_records = [](const Json& v) { return corvyn::read_list<RegisteredKeyRecord>(v, read_registered_key_record); };
  auto read = read_struct(*parsed, "KeyStoreFile",
                          {member("version", true, version, corvyn::read_u32),
                           member("keys", true, records, read_records)});
  if (!read) return corvyn::make_error(read.error());
  return records;
}

Json key_records_to_json(const KeyRecords& records) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(to_json(record));
  return list;
}

// The version is always written as 1, whatever number the loaded file had.
std::string serialize_key_store(const KeyRecords& records) {
  Json file = Json::object();
  file["version"] = 1;
  file["keys"] = key_records_to_json(records);
  return ledger_json_text(file, JsonLayout::Pretty);
}

// Adds to the end of `out` and leaves what it already holds, so a caller can build a larger text
// around the list.
void write_key_records(const KeyRecords& records, std::string& out) {
  append_ledger_json(out, key_records_to_json(records), JsonLayout::Compact);
}

// Because the directory is created here, even a plain load can create it.
corvyn::Result<std::filesystem::path> key_store_path(const AppHandle& app) {
  auto dir = ensure_app_data_dir(app);
  if (!dir) return corvyn::make_error(dir.error());
  return *dir / "keys.json";
}

corvyn::Result<KeyRecords> load_key_store(const AppHandle& app) {
  auto path = key_store_path(app);
  if (!path) return corvyn::make_error(path.error());
  auto text = read_data_file(*path);
  if (!text) return corvyn::make_error(fmt::format("keys.json の読み込みに失敗しました: {}", text.error()));
  // `*text` is the optional: none means that there is no file yet. A file that exists goes on to
  // the parser, whatever its length.
  if (!*text) return KeyRecords{};
  auto records = read_key_store_text(**text);
  if (!records) return corvyn::make_error(fmt::format("keys.json のパースに失敗しました: {}", records.error()));
  return records;
}

// The text is complete before the write begins.
corvyn::Result<void> write_key_store(const std::filesystem::path& path, const KeyRecords& records) {
  auto written = corvyn::write_file_atomically(path, serialize_key_store(records));
  if (!written) return corvyn::make_error(fmt::format("keys.json の書き込みに失敗しました: {}", written.error()));
  return {};
}

corvyn::Result<bool> change_key_store(const AppHandle& app, const std::function<corvyn::Result<bool>(KeyRecords&)>& change) {
  // Taken before the load and held until the function returns. Loading earlier would let another
  // holder of the lock save in between, and this write would then undo that change.
  auto lock = lock_data_files(app);
  if (!lock) return corvyn::make_error(lock.error());
  auto path = key_store_path(app);
  if (!path) return corvyn::make_error(path.error());
  auto records = load_key_store(app);
  if (!records) return corvyn::make_error(records.error());
  auto changed = change(*records);
  // On an error or on false the edited list is dropped and the file stays as it was, even if
  // `change` had already altered some records.
  if (!changed) return changed;
  if (!*changed) return false;
  if (auto written = write_key_store(*path, *records); !written) return corvyn::make_error(written.error());
  return true;
}

// The match is replaced whole and keeps its place in the list. A stored record with id "1" and
// credential id "aa" is overwritten by a new one with id "7" and credential id "aa", so the id
// changes too. Later records are not looked at after the first match.
void upsert_into(KeyRecords& records, const RegisteredKeyRecord& record) {
  for (auto& stored : records) {
    if (stored.id == record.id || stored.credential_id == record.credential_id) {
      stored = record;
      return;
    }
  }
  records.push_back(record);
}

corvyn::Result<RegisteredKeyRecord> upsert_key_record(const AppHandle& app, const RegisteredKeyRecord& record) {
  auto changed = change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    upsert_into(records, record);
    // Answers true in every case, so the file is rewritten even when the record is identical to
    // the stored one.
    return true;
  });
  if (!changed) return corvyn::make_error(changed.error());
  return record;
}

}  // namespace corvyn_key_manager_lib::ledger
