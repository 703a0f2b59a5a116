#pragma once
// The backup file: a plain JSON envelope (format tag, version, creation time, method and its public
// parameters) around the Base64url of the encrypted payload, which holds the ledger, the fingerprint names
// and the ledger template. The envelope is written pretty, the payload compact; both are read strictly,
// objects also in their array form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/result.h"
#include "key_settings/fingerprint_names.h"
#include "ledger/key_store.h"
#include "ledger/ledger_template.h"

namespace corvyn_key_manager_lib::backup {

inline constexpr std::string_view BACKUP_FORMAT_TAG = "corvyn-key-backup";
inline constexpr std::string_view kPasswordMethod = "password";
inline constexpr std::string_view kHmacSecretMethod = "hmac-secret";

struct BackupEncryptionInfo {
  std::string method;
  std::string salt;   // Base64url
  std::string nonce;  // Base64url
  std::optional<std::string> credential_id;  // Base64url; the security-key method only
  std::optional<std::string> product_name;
  std::optional<std::string> aaguid;
};

struct BackupEnvelope {
  std::string format{BACKUP_FORMAT_TAG};
  std::uint32_t version = 1;
  std::string created_at;
  BackupEncryptionInfo encryption;
  std::string payload;  // Base64url of the ciphertext with the tag appended
};

struct BackupPayload {
  std::uint32_t version = 1;
  std::string exported_at;
  ledger::KeyRecords keys;
  key_settings::FingerprintNames fingerprint_names;
  std::optional<ledger::LedgerTemplate> ledger_template;
};

corvyn::Result<std::string> serialize_backup_envelope(const BackupEnvelope& envelope);
// "無効なバックアップファイル形式です: {}" on any text that is not an envelope.
corvyn::Result<BackupEnvelope> parse_backup_envelope(std::string_view text);

// The compact UTF-8 text of the payload.
corvyn::Result<std::string> serialize_backup_payload(const BackupPayload& payload);
// "復号データのパースに失敗しました: {}" on any plaintext that is not a payload.
corvyn::Result<BackupPayload> parse_backup_payload(std::string_view plaintext);

}  // namespace corvyn_key_manager_lib::backup
