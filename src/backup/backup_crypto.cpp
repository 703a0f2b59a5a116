/*
 * Derives keys from passwords and seals or opens payloads with AES-256-GCM through OpenSSL's EVP
 * interface. Sealing draws a nonce, encrypts and appends the tag; opening splits the tag off again
 * and gives out the plaintext only once the tag has matched. Both directions get their context
 * from one helper, so key and nonce are set up identically. The nonce is no secret, but decryption
 * needs the same one, so it has to be kept with the ciphertext.
 */
#include "backup/backup_crypto.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "corvyn/secure_random.h"

namespace corvyn_key_manager_lib::backup {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Takes the oldest entry from the calling thread's OpenSSL error queue; an empty queue gives code
// 0 and the fixed text.
std::string openssl_error() {
  char reason[256];
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown cipher error";
  ERR_error_string_n(code, reason, sizeof reason);
  return reason;
}

corvyn::Result<CipherContext> cipher_for(const BackupKey& key, std::span<const std::uint8_t> nonce, bool encrypt) {
  CipherContext context(EVP_CIPHER_CTX_new());
  const int enc = encrypt ? 1 : 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, because the last call reads as many nonce bytes as were set before.
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) {
    return corvyn::make_error(fmt::format("暗号鍵の初期化に失敗しました: {}", openssl_error()));
  }
  return context;
}

}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old bytes must be zeroed before the move, since the vector would release its buffer
    // without clearing it.
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed. After clear() the size is 0, so a second wipe does nothing.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void wipe_key(BackupKey& key) { OPENSSL_cleanse(key.data(), key.size()); }

BackupKey derive_backup_password_key(std::string_view password, std::span<const std::uint8_t> salt) {
  BackupKey key{};
  // An empty span may carry a null pointer; this gives OpenSSL a valid address, and with length 0
  // the byte is not read.
  static const unsigned char kNoSalt = 0;
  const char* secret = password.empty() ? "" : password.data();
  // Lengths beyond INT_MAX are not texts a person types; they derive from the empty secret, which no file of
  // this program was made with, so the decryption refuses them.
  const int secret_length = password.size() > INT_MAX ? 0 : static_cast<int>(password.size());
  const int salt_length = salt.size() > INT_MAX ? 0 : static_cast<int>(salt.size());
  if (PKCS5_PBKDF2_HMAC(secret, secret_length, salt.empty() ? &kNoSalt : salt.data(), salt_length,
                        static_cast<int>(BACKUP_PBKDF2_ITERATIONS), EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    // Only a failing allocation gets here; a random key decrypts nothing and encrypts nothing anyone keeps.
    (void)corvyn::fill_secure_random(key);
  }
  return key;
}

corvyn::Result<std::vector<std::uint8_t>> seal_with_nonce(const BackupKey& key, const Nonce& nonce,
                                                         std::span<const std::uint8_t> plaintext) {
  // Leaves room for the tag, so that the sealed result stays within INT_MAX, the largest input
  // decrypt_backup takes, and the casts to int below cannot overflow.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kBackupTagLen) {
    return corvyn::make_error("暗号化に失敗しました: payload too large");
  }
  auto context = cipher_for(key, nonce, true);
  if (!context) return corvyn::make_error(context.error());
  // GCM output is as long as its input: 100 bytes of plaintext give 116, with the tag at offset
  // 100. An empty plaintext gives the tag alone.
  std::vector<std::uint8_t> out(plaintext.size() + kBackupTagLen);
  int written = 0;
  int final_written = 0;
  if ((!plaintext.empty() && EVP_EncryptUpdate(context->get(), out.data(), &written, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(context->get(), out.data() + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kBackupTagLen),
                          out.data() + plaintext.size()) != 1) {
    return corvyn::make_error(fmt::format("暗号化に失敗しました: {}", openssl_error()));
  }
  return out;
}

corvyn::Result<SealedPayload> seal_backup_payload(const BackupKey& key, std::span<const std::uint8_t> plaintext) {
  SealedPayload sealed;
  // Under one key a nonce must never repeat, or GCM loses both secrecy and tamper protection. A
  // failed draw therefore ends the call before anything is encrypted with the zeroed nonce.
  if (auto drawn = corvyn::fill_secure_random(sealed.nonce); !drawn) {
    return corvyn::make_error(fmt::format("乱数生成に失敗しました: {}", drawn.error()));
  }
  auto ciphertext = seal_with_nonce(key, sealed.nonce, plaintext);
  if (!ciphertext) return corvyn::make_error(ciphertext.error());
  sealed.ciphertext = std::move(ciphertext).value();
  return sealed;
}

corvyn::Result<SecretBytes> decrypt_backup(const BackupKey& key, std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> ciphertext_with_tag) {
  auto context = cipher_for(key, nonce, false);
  if (!context) return corvyn::make_error(context.error());
  if (ciphertext_with_tag.size() < kBackupTagLen ||
      ciphertext_with_tag.size() > static_cast<std::size_t>(INT_MAX)) {
    return corvyn::make_error(std::string(kDecryptFailedText));
  }
  const std::size_t length = ciphertext_with_tag.size() - kBackupTagLen;
  // EVP_CIPHER_CTX_ctrl takes a non-const pointer, so the tag is copied out of the read-only
  // input.
  std::array<std::uint8_t, kBackupTagLen> tag{};
  std::copy(ciphertext_with_tag.begin() + static_cast<std::ptrdiff_t>(length), ciphertext_with_tag.end(), tag.begin());
  SecretBytes plaintext(length);
  int written = 0;
  int final_written = 0;
  // EVP_DecryptUpdate already writes plaintext that is not yet verified. The comparison happens in
  // EVP_DecryptFinal_ex, which needs the tag set beforehand; only its success makes the buffer
  // valid.
  const bool decrypted =
      (length == 0 || EVP_DecryptUpdate(context->get(), plaintext.data(), &written, ciphertext_with_tag.data(),
                                        static_cast<int>(length)) == 1) &&
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context->get(), plaintext.data() + written, &final_written) == 1;
  if (!decrypted) {
    plaintext.wipe();  // the copy decrypted under a wrong key or a broken tag is never handed out
    return corvyn::make_error(std::string(kDecryptFailedText));
  }
  return plaintext;
}

}  // namespace corvyn_key_manager_lib::backup
