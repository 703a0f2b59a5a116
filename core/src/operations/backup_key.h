#pragma once
// The secret behind security-key backups: the hmac-secret output of a non-resident credential made for the
// backup relying party, asked with a stored 32-byte salt. Only the key that holds the credential can give
// the same output again.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/result.h"
#include "qxv_fido_core/records.h"
#include "qxv_fido_core/service.h"

namespace qxv_fido_core::fido {

// Backups name their credential under this relying party; changing it would make every existing
// security-key backup unrestorable.
inline constexpr std::string_view BACKUP_RP_ID = "backup.keystead.corvyn.app";
inline constexpr std::string_view BACKUP_RP_NAME = "Corvyn Backup";

inline constexpr std::string_view kHmacOutputMissingText = "セキュリティキーから HMAC Secret を取得できませんでした。";

std::string format_hmac_derivation_error(std::string_view library_text);

// Makes a backup credential on the selected key, draws a salt and asks the key for its hmac-secret output.
corvyn::Result<BackupKeyMaterial> make_backup_key_material(const std::optional<std::string>& pin);

// The hmac-secret output of `credential_id` for `salt` on the selected key.
corvyn::Result<std::array<std::uint8_t, 32>> recover_backup_secret(const Bytes& credential_id,
                                                                   const std::optional<std::string>& pin,
                                                                   const std::array<std::uint8_t, 32>& salt);

}  // namespace qxv_fido_core::fido
