#pragma once
// What the backup commands do in their blocking task: export (collect, seal, write the envelope), inspect,
// import (check the envelope for its method, recover the key, decrypt, parse, merge) and save the file. The
// key is reached through the functions handed in, so the checks can be followed without a key.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "backup/backup_crypto.h"
#include "backup/backup_file.h"
#include "backup/backup_merge.h"
#include "corvyn/json.h"
#include "corvyn/result.h"
#include "qxv_fido_core/records.h"

namespace corvyn_key_manager_lib::backup {

inline constexpr std::string_view kExportPasswordStep = "Export backup (password)";
inline constexpr std::string_view kExportHmacStep = "Export backup (security key)";
inline constexpr std::string_view kSaveStep = "Save backup file";
inline constexpr std::string_view kInspectStep = "Inspect backup file";
inline constexpr std::string_view kImportPasswordStep = "Import backup (password)";
inline constexpr std::string_view kImportHmacStep = "Import backup (security key)";

// Appended to the decryption text of a security-key import: the key gives another secret with and without
// the PIN, and the file does not say which one it was made with.
inline constexpr std::string_view kPinHintText =
    "バックアップ作成時に PIN を入力した場合は同じ PIN を、入力しなかった場合は PIN を空欄にして、もう一度お試しください。";

using Salt = std::array<std::uint8_t, 32>;
using DeriveKeyMaterial = std::function<corvyn::Result<qxv_fido_core::BackupKeyMaterial>(const std::optional<std::string>& pin)>;
using RecoverKey = std::function<corvyn::Result<BackupKey>(const qxv_fido_core::Bytes& credential_id, const Salt& salt,
                                                           const std::optional<std::string>& pin)>;

// The device client's deriveHmacSecretForBackup and recoverHmacSecretForRestore.
corvyn::Result<qxv_fido_core::BackupKeyMaterial> derive_key_material_on_key(const std::optional<std::string>& pin);
corvyn::Result<BackupKey> recover_backup_key(const qxv_fido_core::Bytes& credential_id, const Salt& salt,
                                             const std::optional<std::string>& pin);

// The local data under the data-file lock: the ledger (its error ends the export), the names (empty when
// unreadable) and the template (absent when unreadable).
corvyn::Result<BackupPayload> collect_backup_payload(const AppHandle& app);

// The file text of a password backup with the given salt and nonce (the export draws both).
corvyn::Result<std::string> password_backup_text(std::string_view plaintext, std::string_view password, const Salt& salt,
                                                 const Nonce& nonce, std::string created_at);

corvyn::Result<std::string> export_backup_password(const AppHandle& app, std::string_view password);
corvyn::Result<std::string> export_backup_hmac(const AppHandle& app, const std::optional<std::string>& pin,
                                               const DeriveKeyMaterial& derive);
corvyn::Result<corvyn::Json> inspect_backup_file(std::string_view content);
corvyn::Result<ImportResult> import_backup_password(const AppHandle& app, std::string_view content,
                                                    std::string_view password);
corvyn::Result<ImportResult> import_backup_hmac(const AppHandle& app, std::string_view content,
                                                const std::optional<std::string>& pin, const RecoverKey& recover);
// Creates missing parent directories and writes the text whole (the previous file stays on failure).
corvyn::Result<void> save_backup_file(const std::string& file_path, std::string_view content);

// "{} succeeded (keys: {} added, {} updated, {} kept newer; fingerprint names: {})" at Info, or "{} failed: {}"
// at Warn; gives the result back.
corvyn::Result<ImportResult> log_import_result(std::string_view step, corvyn::Result<ImportResult> result);

}  // namespace corvyn_key_manager_lib::backup
