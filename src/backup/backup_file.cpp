/*
 * Converts the two JSON layers of a backup between structs and text: the outer envelope, whose
 * payload is an opaque string here, and the inner payload with keys, fingerprint names and ledger
 * template. Each reader parses strictly and then fills a struct member by member, using the
 * helpers above it for nested values. Each writer must use the same member names as its reader, or
 * files stop loading. No encryption or decoding happens here, and format, version and method are
 * passed on as read, so judging their values is up to the caller.
 */
#include "backup/backup_file.h"

#include <fmt/format.h>

#include "corvyn/json.h"
#include "corvyn/json_read.h"
#include "ledger/struct_reader.h"

namespace corvyn_key_manager_lib::backup {
namespace {

using corvyn::Json;
using ledger::member;

// Used as the reader of the envelope's "encryption" member, so its errors surface through
// parse_backup_envelope. The last three members may be missing, matching the writer, which leaves
// them out when they are not set. Salt and nonce stay text and are not checked for length or
// encoding.
corvyn::Result<BackupEncryptionInfo> read_encryption(const Json& value) {
  BackupEncryptionInfo info;
  auto read = ledger::read_struct(value, "BackupEncryptionInfo",
                                  {member("method", true, info.method, corvyn::read_text),
                                   member("salt", true, info.salt, corvyn::read_text),
                                   member("nonce", true, info.nonce, corvyn::read_text),
                                   member("credentialId", false, info.credential_id, corvyn::read_optional_text),
                                   member("productName", false, info.product_name, corvyn::read_optional_text),
                                   member("aaguid", false, info.aaguid, corvyn::read_optional_text)});
  if (!read) return corvyn::make_error(read.error());
  return info;
}

corvyn::Result<key_settings::FingerprintNames> read_names(const Json& value) {
  // Needed before items(), which would also walk an array and offer its indices "0", "1" and so on
  // as ids.
  if (!value.is_object()) return corvyn::make_error(corvyn::invalid_type(value, "a map"));
  key_settings::FingerprintNames names;
  for (const auto& [id, name] : value.items()) {
    auto text = corvyn::read_text(name);
    // Puts the id in front of the error, so that the one bad entry can be found in a long list.
    if (!text) return corvyn::make_error(fmt::format("member {}: {}", corvyn::quoted_text(id), text.error()));
    names[id] = std::move(text).value();
  }
  return names;
}

// The names as one JSON object in the map's order. The map's ids are unique and sorted, so they are appended
// to the object's storage directly: ordered_json's own insert searches the members before it, which made the
// list quadratic in the number of names.
Json names_object(const key_settings::FingerprintNames& names) {
  Json object = Json::object();
  // Json keeps its members in insertion order and stores them in a vector, which is why reserve
  // and emplace_back exist on this reference. Nothing here would notice a repeated id; uniqueness
  // comes from the map alone.
  auto& members = object.get_ref<Json::object_t&>();
  members.reserve(names.size());
  for (const auto& [id, name] : names) members.emplace_back(id, name);
  return object;
}

corvyn::Result<std::optional<ledger::LedgerTemplate>> read_optional_template(const Json& value) {
  // The payload writer puts a literal null where there is no template, so null has to read back as
  // an empty optional and not as an error.
  if (value.is_null()) return std::optional<ledger::LedgerTemplate>();
  auto read = ledger::read_ledger_template(value);
  if (!read) return corvyn::make_error(read.error());
  return std::optional<ledger::LedgerTemplate>(std::move(read).value());
}

}  // namespace

// Members appear in the file in the order they are assigned here. Optional encryption members are
// left out when unset, not written as null.
corvyn::Result<std::string> serialize_backup_envelope(const BackupEnvelope& envelope) {
  Json encryption = Json::object();
  encryption["method"] = envelope.encryption.method;
  encryption["salt"] = envelope.encryption.salt;
  encryption["nonce"] = envelope.encryption.nonce;
  if (envelope.encryption.credential_id) encryption["credentialId"] = *envelope.encryption.credential_id;
  if (envelope.encryption.product_name) encryption["productName"] = *envelope.encryption.product_name;
  if (envelope.encryption.aaguid) encryption["aaguid"] = *envelope.encryption.aaguid;
  Json file = Json::object();
  file["format"] = envelope.format;
  file["version"] = envelope.version;
  file["createdAt"] = envelope.created_at;
  file["encryption"] = std::move(encryption);
  file["payload"] = envelope.payload;
  // Only dump() checks the encoding; assigning a text to a Json value does not. The exception
  // becomes an error result here so that callers need not catch anything.
  try {
    return file.dump(2);  // texts that are not UTF-8 throw
  } catch (const nlohmann::json::exception& e) {
    return corvyn::make_error(e.what());
  }
}

corvyn::Result<BackupEnvelope> parse_backup_envelope(std::string_view text) {
  // Puts the same prefix before syntax errors and member errors, so the user sees which layer of
  // the backup could not be read.
  auto fail = [](std::string_view detail) {
    return corvyn::make_error(fmt::format("無効なバックアップファイル形式です: {}", detail));
  };
  auto value = corvyn::parse_json_strict(text);
  if (!value) return fail(value.error());
  BackupEnvelope envelope;
  // Members are written straight into envelope, which may be half filled when a later one fails;
  // it is returned only if the whole read succeeded.
  auto read = ledger::read_struct(*value, "BackupEnvelope",
                                  {member("format", true, envelope.format, corvyn::read_text),
                                   member("version", true, envelope.version, corvyn::read_u32),
                                   member("createdAt", true, envelope.created_at, corvyn::read_text),
                                   member("encryption", true, envelope.encryption, read_encryption),
                                   member("payload", true, envelope.payload, corvyn::read_text)});
  if (!read) return fail(read.error());
  return envelope;
}

// Builds the text by hand because the key records and the template come from ledger functions that
// already produce JSON text. Commas, quotes and braces between the parts are therefore this
// function's duty, and a new member needs its own leading comma and an entry in
// parse_backup_payload.
corvyn::Result<std::string> serialize_backup_payload(const BackupPayload& payload) {
  try {
    std::string out = "{\"version\":";
    out += std::to_string(payload.version);
    out += ",\"exportedAt\":";
    // Going through Json adds the quotes and escapes: a"b becomes "a\"b". The member names are
    // fixed plain text and need none of this.
    out += Json(payload.exported_at).dump();
    out += ",\"keys\":";
    ledger::write_key_records(payload.keys, out);
    out += ",\"fingerprintNames\":";
    out += names_object(payload.fingerprint_names).dump();
    out += ",\"ledgerTemplate\":";
    // The member is written even without a template, as null, which read_optional_template
    // accepts.
    out += payload.ledger_template ? ledger::ledger_template_to_json(*payload.ledger_template) : std::string("null");
    out += "}";
    return out;
  } catch (const nlohmann::json::exception& e) {
    return corvyn::make_error(e.what());
  }
}

corvyn::Result<BackupPayload> parse_backup_payload(std::string_view plaintext) {
  auto fail = [](std::string_view detail) {
    return corvyn::make_error(fmt::format("復号データのパースに失敗しました: {}", detail));
  };
  auto value = corvyn::parse_json_strict(plaintext);
  if (!value) return fail(value.error());
  BackupPayload payload;
  // Wraps the list reader so that it takes just the JSON value, the form the member table calls
  // its readers in.
  auto read_keys = [](const Json& v) {
    return corvyn::read_list<ledger::RegisteredKeyRecord>(v, ledger::read_registered_key_record);
  };
  // Names, fingerprint map and key list must be present even when empty; only the template may be
  // absent, and then payload.ledger_template keeps its default.
  auto read = ledger::read_struct(*value, "BackupPayload",
                                  {member("version", true, payload.version, corvyn::read_u32),
                                   member("exportedAt", true, payload.exported_at, corvyn::read_text),
                                   member("keys", true, payload.keys, read_keys),
                                   member("fingerprintNames", true, payload.fingerprint_names, read_names),
                                   member("ledgerTemplate", false, payload.ledger_template, read_optional_template)});
  if (!read) return fail(read.error());
  return payload;
}

}  // namespace corvyn_key_manager_lib::backup
