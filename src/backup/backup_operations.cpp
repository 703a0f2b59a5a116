/*
 * Builds, inspects, opens and saves encrypted backup files. An export collects the local data,
 * turns it into plaintext JSON, seals it under a key derived from a password or obtained through
 * the device callback, and returns the envelope as text; save_backup_file writes such text to disk
 * separately. An import runs the other way: it checks the envelope's method, decodes its members,
 * obtains the key, and hands over to open_and_merge. Plaintext buffers and keys are wiped as soon
 * as they have been used, before the result of that step is checked.
 */
#include "backup/backup_operations.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <filesystem>
#include <system_error>

#include "corvyn/atomic_file.h"
#include "corvyn/base64.h"
#include "corvyn/date_time.h"
#include "corvyn/log.h"
#include "corvyn/secure_random.h"
#include "data_files_lock.h"
#include "device/client.h"

namespace corvyn_key_manager_lib::backup {
namespace {

constexpr std::string_view kCommandsTarget = "corvyn_key_manager_lib::commands";

using qxv_fido_core::Bytes;

std::string b64(std::span<const std::uint8_t> bytes) { return corvyn::base64url_encode(bytes); }

// failure is the leading text that tells the user which member was bad; the decoder's own error
// follows it after a colon.
corvyn::Result<std::vector<std::uint8_t>> decode_member(std::string_view text, std::string_view failure) {
  auto bytes = corvyn::base64url_decode(text);
  if (!bytes) return corvyn::make_error(fmt::format("{}: {}", failure, bytes.error()));
  return bytes;
}

// Steps shared by both imports after the key is known: decrypt, parse, merge.
corvyn::Result<ImportResult> open_and_merge(const AppHandle& app, const BackupKey& key,
                                            std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> payload,
                                            std::string_view decrypt_suffix) {
  auto plaintext = decrypt_backup(key, nonce, payload);
  if (!plaintext) {
    // Only the general decryption failure gets the suffix, compared by its exact text. Other
    // errors pass unchanged, so the PIN hint does not appear where a different PIN would not help.
    if (plaintext.error() == kDecryptFailedText) return corvyn::make_error(plaintext.error() + std::string(decrypt_suffix));
    return corvyn::make_error(plaintext.error());
  }
  auto parsed = parse_backup_payload(plaintext->text());
  // Wiped before the parse result is looked at, so the decrypted text is cleared whether or not it
  // was a valid payload.
  plaintext->wipe();
  if (!parsed) return corvyn::make_error(parsed.error());
  return merge_backup_payload(app, *parsed);
}

// After decode_nonce_and_payload succeeds, nonce has exactly BACKUP_NONCE_LEN bytes. The payload's
// length is not checked at that point; decryption gets it as decoded.
struct DecodedCommon {
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> payload;
};

// Nonce (12 bytes) and payload, in this order.
corvyn::Result<DecodedCommon> decode_nonce_and_payload(const BackupEnvelope& envelope) {
  DecodedCommon out;
  auto nonce = decode_member(envelope.encryption.nonce, "無効な Nonce です");
  if (!nonce) return corvyn::make_error(nonce.error());
  if (nonce->size() != BACKUP_NONCE_LEN) return corvyn::make_error("Nonce の長さが不正です (12バイト必要)。");
  auto payload = decode_member(envelope.payload, "無効な暗号化ペイロードです");
  if (!payload) return corvyn::make_error(payload.error());
  out.nonce = std::move(nonce).value();
  out.payload = std::move(payload).value();
  return out;
}

// Only produces the text of the file and adds the user-facing error; nothing is written to disk
// here.
corvyn::Result<std::string> write_envelope(BackupEnvelope envelope) {
  auto text = serialize_backup_envelope(envelope);
  if (!text) return corvyn::make_error(fmt::format("バックアップファイルの作成に失敗しました: {}", text.error()));
  return text;
}

// The returned text is the unencrypted ledger, so the caller has to wipe it on each path once it
// is sealed or given up.
corvyn::Result<std::string> serialized(const BackupPayload& payload) {
  auto text = serialize_backup_payload(payload);
  if (!text) return corvyn::make_error(fmt::format("バックアップデータのシリアライズに失敗しました: {}", text.error()));
  return text;
}

// OPENSSL_cleanse is used because a plain memset on a buffer that is not read again may be
// optimized away. The string keeps its length; only its characters are overwritten.
void wipe_text(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

// Has the signature of DeriveKeyMaterial, so it can be passed straight to export_backup_hmac;
// recover_backup_key fits RecoverKey in the same way.
corvyn::Result<qxv_fido_core::BackupKeyMaterial> derive_key_material_on_key(const std::optional<std::string>& pin) {
  return device::send_device_request<qxv_fido_core::BackupKeyMaterial>(qxv_fido_core::kind::DeriveHmacSecretForBackup{pin},
                                                                      device::noop_sink());
}

corvyn::Result<BackupKey> recover_backup_key(const Bytes& credential_id, const Salt& salt,
                                             const std::optional<std::string>& pin) {
  return device::send_device_request<BackupKey>(
      qxv_fido_core::kind::RecoverHmacSecretForRestore{credential_id, pin, salt}, device::noop_sink());
}

corvyn::Result<BackupPayload> collect_backup_payload(const AppHandle& app) {
  auto lock = lock_data_files(app);
  if (!lock) return corvyn::make_error(lock.error());
  BackupPayload payload;
  auto keys = ledger::load_key_store(app);
  if (!keys) return corvyn::make_error(keys.error());
  payload.keys = std::move(keys).value();
  // A failure to load the names or the template is dropped on purpose of the export going on: the
  // payload then has no names or no template, and an import of it leaves that local part without
  // additions. Only the lock and the key store can end the collection.
  if (auto names = key_settings::load_fingerprint_names(app)) payload.fingerprint_names = std::move(names).value();
  if (auto ledger_template = ledger::load_ledger_template(app)) payload.ledger_template = std::move(ledger_template).value();
  payload.exported_at = corvyn::now_rfc3339();
  return payload;
}

// Draws nothing itself: salt, nonce and time come from the caller, and export_backup_password
// draws a new salt and nonce for each file. The plaintext stays the caller's to wipe, while the
// derived key is wiped here before the sealing result is checked.
corvyn::Result<std::string> password_backup_text(std::string_view plaintext, std::string_view password, const Salt& salt,
                                                 const Nonce& nonce, std::string created_at) {
  BackupKey key = derive_backup_password_key(password, salt);
  auto ciphertext = seal_with_nonce(key, nonce, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  wipe_key(key);
  if (!ciphertext) return corvyn::make_error(ciphertext.error());
  BackupEnvelope envelope;
  envelope.created_at = std::move(created_at);
  envelope.encryption.method = kPasswordMethod;
  envelope.encryption.salt = b64(salt);
  envelope.encryption.nonce = b64(nonce);
  envelope.payload = b64(*ciphertext);
  return write_envelope(std::move(envelope));
}

corvyn::Result<std::string> export_backup_password(const AppHandle& app, std::string_view password) {
  if (password.empty()) return corvyn::make_error("暗号化パスワードを入力してください。");
  auto payload = collect_backup_payload(app);
  if (!payload) return corvyn::make_error(payload.error());
  auto plaintext = serialized(*payload);
  if (!plaintext) return corvyn::make_error(plaintext.error());
  Salt salt{};
  // From here on the plaintext exists, so each return below wipes it first, including those for
  // failed random draws.
  if (auto drawn = corvyn::fill_secure_random(salt); !drawn) {
    wipe_text(*plaintext);
    return corvyn::make_error(fmt::format("ソルトの生成に失敗しました: {}", drawn.error()));
  }
  Nonce nonce{};
  if (auto drawn = corvyn::fill_secure_random(nonce); !drawn) {
    wipe_text(*plaintext);
    return corvyn::make_error(fmt::format("乱数生成に失敗しました: {}", drawn.error()));
  }
  auto text = password_backup_text(*plaintext, password, salt, nonce, corvyn::now_rfc3339());
  wipe_text(*plaintext);
  return text;
}

corvyn::Result<std::string> export_backup_hmac(const AppHandle& app, const std::optional<std::string>& pin,
                                               const DeriveKeyMaterial& derive) {
  auto payload = collect_backup_payload(app);
  if (!payload) return corvyn::make_error(payload.error());
  auto plaintext = serialized(*payload);
  if (!plaintext) return corvyn::make_error(plaintext.error());
  auto material = derive(pin);  // the key is touched only now, with no data file held
  if (!material) {
    wipe_text(*plaintext);
    return corvyn::make_error(material.error());
  }
  auto sealed = seal_backup_payload(material->secret,
                                    std::span(reinterpret_cast<const std::uint8_t*>(plaintext->data()), plaintext->size()));
  // The secret and the plaintext are cleared before sealed is checked, so a failed sealing leaves
  // neither behind. The salt and credential id in material are still needed for the envelope.
  OPENSSL_cleanse(material->secret.data(), material->secret.size());
  wipe_text(*plaintext);
  if (!sealed) return corvyn::make_error(sealed.error());
  BackupEnvelope envelope;
  envelope.created_at = corvyn::now_rfc3339();
  envelope.encryption.method = kHmacSecretMethod;
  // Salt and credential id are stored unencrypted because import_backup_hmac must hand both to the
  // key to get the secret again before it can decrypt anything.
  envelope.encryption.salt = b64(material->salt);
  envelope.encryption.nonce = b64(sealed->nonce);
  envelope.encryption.credential_id = b64(material->credential_id);
  envelope.encryption.product_name = material->product_name;
  envelope.encryption.aaguid = material->aaguid;
  envelope.payload = b64(sealed->ciphertext);
  return write_envelope(std::move(envelope));
}

// Needs no password or key, since it reads only the envelope. The method and version are reported
// as they stand, not checked, and of the credential id only its presence is told.
corvyn::Result<corvyn::Json> inspect_backup_file(std::string_view content) {
  auto envelope = parse_backup_envelope(content);
  if (!envelope) return corvyn::make_error(envelope.error());
  if (envelope->format != BACKUP_FORMAT_TAG) return corvyn::make_error("対応していないバックアップ形式です。");
  corvyn::Json j = corvyn::Json::object();
  j["format"] = envelope->format;
  j["version"] = envelope->version;
  j["createdAt"] = envelope->created_at;
  j["encryptionMethod"] = envelope->encryption.method;
  j["productName"] = corvyn::optional_to_json(envelope->encryption.product_name);
  j["aaguid"] = corvyn::optional_to_json(envelope->encryption.aaguid);
  j["hasCredentialId"] = envelope->encryption.credential_id.has_value();
  return j;
}

corvyn::Result<ImportResult> import_backup_password(const AppHandle& app, std::string_view content,
                                                    std::string_view password) {
  auto envelope = parse_backup_envelope(content);
  if (!envelope) return corvyn::make_error(envelope.error());
  if (envelope->encryption.method != kPasswordMethod) {
    return corvyn::make_error("このファイルはパスワード暗号化されたバックアップではありません。");
  }
  auto salt = decode_member(envelope->encryption.salt, "無効なソルトです");
  if (!salt) return corvyn::make_error(salt.error());
  auto decoded = decode_nonce_and_payload(*envelope);
  if (!decoded) return corvyn::make_error(decoded.error());
  // The key is derived only after salt, nonce and payload have been decoded, so a malformed file
  // is turned down without that work.
  BackupKey key = derive_backup_password_key(password, *salt);
  auto merged = open_and_merge(app, key, decoded->nonce, decoded->payload, "");
  wipe_key(key);
  return merged;
}

corvyn::Result<ImportResult> import_backup_hmac(const AppHandle& app, std::string_view content,
                                                const std::optional<std::string>& pin, const RecoverKey& recover) {
  auto envelope = parse_backup_envelope(content);
  if (!envelope) return corvyn::make_error(envelope.error());
  const auto& info = envelope->encryption;
  if (info.method != kHmacSecretMethod) {
    return corvyn::make_error("このファイルはセキュリティキー暗号化されたバックアップではありません。");
  }
  if (!info.credential_id) return corvyn::make_error("バックアップに Credential ID が含まれていません。");
  auto credential_id = decode_member(*info.credential_id, "無効な Credential ID です");
  if (!credential_id) return corvyn::make_error(credential_id.error());
  auto salt_bytes = decode_member(info.salt, "無効なソルトです");
  if (!salt_bytes) return corvyn::make_error(salt_bytes.error());
  // The length must be checked before the copy: Salt is a fixed 32-byte array, and a longer
  // decoded salt would be written past its end.
  if (salt_bytes->size() != BACKUP_SALT_LEN) return corvyn::make_error("ソルトの長さが不正です (32バイト必要)。");
  Salt salt{};
  std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());
  auto decoded = decode_nonce_and_payload(*envelope);
  if (!decoded) return corvyn::make_error(decoded.error());
  // The key is asked only after all envelope members have passed, so a malformed file fails
  // without involving it. A different PIN state than at export shows up later, as a failed
  // decryption, which is why kPinHintText goes along below.
  auto key = recover(*credential_id, salt, pin);
  if (!key) return corvyn::make_error(key.error());
  auto merged = open_and_merge(app, *key, decoded->nonce, decoded->payload, kPinHintText);
  wipe_key(*key);
  return merged;
}

corvyn::Result<void> save_backup_file(const std::string& file_path, std::string_view content) {
  const std::filesystem::path path(file_path);
  const auto parent = path.parent_path();
  // A bare name such as backup.json has no parent part, so there is no directory to create.
  if (!parent.empty()) {
    std::error_code status_error;
    const auto status = std::filesystem::status(parent, status_error);
    // A missing parent and one whose status cannot be read both lead to create_directories, and
    // its error decides. An existing parent of whatever type is passed over, leaving it to the
    // write to report a problem.
    if (status_error || status.type() == std::filesystem::file_type::not_found) {
      std::error_code create_error;
      std::filesystem::create_directories(parent, create_error);
      if (create_error) {
        return corvyn::make_error(fmt::format("保存先ディレクトリの作成に失敗しました: {}", create_error.message()));
      }
    }
  }
  if (auto written = corvyn::write_file_atomically(path, content); !written) {
    return corvyn::make_error(fmt::format("バックアップファイルの保存に失敗しました ({}): {}", file_path, written.error()));
  }
  return {};
}

// Takes and returns the result by value so that it can wrap an import call. Clashing records and
// skipped template fields are not in this line; merge_backup_payload warns about them itself.
corvyn::Result<ImportResult> log_import_result(std::string_view step, corvyn::Result<ImportResult> result) {
  if (result) {
    corvyn::log::info(kCommandsTarget, "{} succeeded (keys: {} added, {} updated, {} kept newer; fingerprint names: {})",
                      step, result->added_keys, result->updated_keys, result->kept_newer_keys,
                      result->imported_fingerprints);
  } else {
    corvyn::log::warn(kCommandsTarget, "{} failed: {}", step, result.error());
  }
  return result;
}

}  // namespace corvyn_key_manager_lib::backup
