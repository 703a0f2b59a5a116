#pragma once
// The cryptography of backup files: PBKDF2-HMAC-SHA256 for the password method, AES-256-GCM (12-byte nonce,
// no associated data, 16-byte tag appended) for the payload. Keys and plaintexts live in buffers that are
// wiped when they go.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::backup {

inline constexpr std::uint32_t BACKUP_PBKDF2_ITERATIONS = 100000;
inline constexpr std::size_t BACKUP_SALT_LEN = 32;
inline constexpr std::size_t BACKUP_NONCE_LEN = 12;
inline constexpr std::size_t kBackupTagLen = 16;

// One text for every failure to open a payload, so a wrong password, another key and a damaged file cannot
// be told apart.
inline constexpr std::string_view kDecryptFailedText = "復号に失敗しました。パスワードまたはセキュリティキーが一致しません。";

// Bytes that are overwritten with zeros when dropped (keys, plaintexts).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  void wipe();

 private:
  std::vector<std::uint8_t> bytes_;
};

using BackupKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, BACKUP_NONCE_LEN>;

// Zeros `key` (the keys of this feature are plain arrays so that they can be passed by value nowhere).
void wipe_key(BackupKey& key);

// PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes with `salt` (any length, also none), 100,000 iterations.
BackupKey derive_backup_password_key(std::string_view password, std::span<const std::uint8_t> salt);

struct SealedPayload {
  Nonce nonce{};
  std::vector<std::uint8_t> ciphertext;  // the tag appended
};

// Draws a nonce and encrypts.
corvyn::Result<SealedPayload> seal_backup_payload(const BackupKey& key, std::span<const std::uint8_t> plaintext);
// Encrypts with the given nonce (the drawing is the caller's).
corvyn::Result<std::vector<std::uint8_t>> seal_with_nonce(const BackupKey& key, const Nonce& nonce,
                                                         std::span<const std::uint8_t> plaintext);
// The plaintext, or kDecryptFailedText for a short input or a tag that does not match.
corvyn::Result<SecretBytes> decrypt_backup(const BackupKey& key, std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> ciphertext_with_tag);

}  // namespace corvyn_key_manager_lib::backup
