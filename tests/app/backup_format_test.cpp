// Backup files: the cipher and key derivation against known answers, the envelope and payload texts, the
// strict readers, and a file made by another implementation (Node's crypto) read back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_test_support.h"
#include "backup/backup_crypto.h"
#include "backup/backup_file.h"
#include "backup/backup_operations.h"
#include "corvyn/base64.h"
#include "corvyn/hex.h"

namespace app_test {
namespace {

namespace backup = corvyn_key_manager_lib::backup;
using Bytes = std::vector<std::uint8_t>;

// Checks the backup format layer by layer: key derivation and AES-GCM against fixed answers, then
// the texts of the envelope and of the payload inside it, and what their readers accept and
// refuse. The salt and nonce helpers take the chance out of sealing, so a whole backup can be
// compared byte for byte with one from the golden directory. A golden file that cannot be opened
// reads as an empty text, which shows up as a failed comparison. Readers and writers hand back a
// result, so each test asserts success before it looks at the value.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVYN_APP_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Views the text without copying it, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The plaintext of the golden file, in the compact form the export writes.
const std::string kGoldenPlaintext =
    R"({"version":1,"exportedAt":"2026-04-01T09:30:00+00:00","keys":[{"id":"rec-1","credentialId":"a1b2",)"
    R"("protocol":"ctap2","rpId":"keys.keystead.corvyn.app","nickname":"総務の鍵","colorTag":"blue","memo":"",)"
    R"("tags":["office"],"productName":"Corvyn Virtual FIDO2","aaguid":"c07f17105a6e4b119e1a3c22410d0001",)"
    R"("registeredAt":"2026-03-01T08:00:00+00:00","lastConnectedAt":"2026-03-31T08:00:00+00:00",)"
    R"("customFields":{"dept":"総務"}}],"fingerprintNames":{"0a01":"右手人差し指"},"ledgerTemplate":{"version":2,)"
    R"("updatedAt":"2026-03-01T08:00:00+00:00","fields":[{"id":"dept","label":"部署","fieldType":"text",)"
    R"("required":false,"defaultValue":null,"options":[],"min":null,"max":null,"maxLength":null,"archived":false}]}})";
// The golden file is sealed under this password; a change here, in the plaintext, the salt or the
// nonce means making that file again.
const std::string kGoldenPassword = "correct horse";

// Each byte holds its own index: 00, 01, 02 and so on.
backup::Salt golden_salt() {
  backup::Salt salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  return salt;
}

// Counts up from a0, so the twelve bytes run a0 to ab and no byte is shared with the start of the
// salt.
backup::Nonce golden_nonce() {
  backup::Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  return nonce;
}

TEST(BackupCrypto, Pbkdf2KnownAnswers) {
  // PBKDF2-HMAC-SHA256 at 100,000 iterations, 32 bytes (answers of an independent implementation).
  struct Case {
    std::string password;
    std::string salt;
    // 64 hex digits for the 32 key bytes.
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", "0390382f331b7c6659a9301b156e7adaa3daad51b3443652fc4e459b95ebde37"},
      {"パスワード", "", "ea53fad6236a1961ae37fa70ed93421994e56287900696861599c2b9ef95180f"},
  };
  for (const auto& c : cases) {
    // Password and salt go in as raw bytes: the Japanese password counts as its UTF-8 bytes, and
    // an empty salt is accepted.
    const auto key = backup::derive_backup_password_key(c.password, bytes_of(c.salt));
    EXPECT_EQ(corvyn::hex_encode(key), c.key) << c.password;
  }
}

TEST(BackupCrypto, GcmKnownAnswersAndRoundTrip) {
  // The AES-256 GCM vectors with a zero key and a zero 96-bit nonce: an empty plaintext gives the tag alone,
  // one zero block gives its ciphertext followed by the tag.
  backup::BackupKey key{};
  backup::Nonce nonce{};
  // The sealed form is the ciphertext with the 16-byte tag behind it, so sealing nothing still
  // gives 16 bytes.
  auto empty = backup::seal_with_nonce(key, nonce, {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(corvyn::hex_encode(*empty), "530f8afbc74536b9a963b4f1c4cb738b");
  const Bytes zeros(16, 0);
  auto block = backup::seal_with_nonce(key, nonce, zeros);
  ASSERT_TRUE(block) << block.error();
  // The first 32 digits are the encrypted block, the last 32 the tag.
  EXPECT_EQ(corvyn::hex_encode(*block), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  auto opened = backup::decrypt_backup(key, nonce, *block);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), zeros);
  // A tag with no ciphertext is a valid input, not a short one: it opens to zero bytes.
  auto opened_empty = backup::decrypt_backup(key, nonce, *empty);
  ASSERT_TRUE(opened_empty) << opened_empty.error();
  EXPECT_EQ(opened_empty->size(), 0u);

  // Each seal draws its own nonce.
  auto a = backup::seal_backup_payload(key, zeros);
  auto b = backup::seal_backup_payload(key, zeros);
  ASSERT_TRUE(a && b);
  // In GCM, two texts sealed under one key and one nonce give away the XOR of their plaintexts, so
  // even equal inputs must get different nonces.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_EQ(a->ciphertext.size(), zeros.size() + 16);
}

// Damages one of key, nonce and sealed text at a time and expects the same error text for each, so
// a wrong password and a corrupted file cannot be told apart by the message.
TEST(BackupCrypto, EveryDamageGivesTheOneDecryptionText) {
  backup::BackupKey key{};
  key[0] = 1;
  const backup::Nonce nonce = golden_nonce();
  // Seven plaintext bytes make 23 sealed ones: c[0] lies in the ciphertext, c.back() in the tag.
  auto sealed = backup::seal_with_nonce(key, nonce, bytes_of("{\"a\":1}"));
  ASSERT_TRUE(sealed);
  struct Case {
    const char* what;
    // Gets the key, the nonce and the sealed text, in this order, and changes them in place.
    std::function<void(backup::BackupKey&, Bytes&, Bytes&)> damage;
  };
  const Case cases[] = {
      {"flipped ciphertext bit", [](auto&, Bytes&, Bytes& c) { c[0] ^= 0x01; }},
      {"flipped tag bit", [](auto&, Bytes&, Bytes& c) { c.back() ^= 0x80; }},
      {"other key", [](backup::BackupKey& k, Bytes&, Bytes&) { k[31] ^= 0x01; }},
      {"other nonce", [](auto&, Bytes& n, Bytes&) { n[11] ^= 0x01; }},
      {"tag cut short", [](auto&, Bytes&, Bytes& c) { c.pop_back(); }},
      {"fewer than 16 bytes", [](auto&, Bytes&, Bytes& c) { c.resize(15); }},
      {"nothing at all", [](auto&, Bytes&, Bytes& c) { c.clear(); }},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, so one damage does not carry over to the next.
    auto k = key;
    Bytes n(nonce.begin(), nonce.end());
    Bytes text = *sealed;
    c.damage(k, n, text);
    auto opened = backup::decrypt_backup(k, n, text);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), backup::kDecryptFailedText) << c.what;
  }
}

TEST(BackupFile, GoldenPasswordFileMatchesAnotherImplementation) {
  // tests/app/golden/backup_password.corvyn was written by Node's crypto from the same inputs.
  auto text = backup::password_backup_text(kGoldenPlaintext, kGoldenPassword, golden_salt(), golden_nonce(),
                                           "2026-04-01T09:30:05+00:00");
  ASSERT_TRUE(text) << text.error();
  // Works only because salt, nonce and both times are given: 09:30:00 is in the payload, 09:30:05
  // is the envelope's createdAt.
  EXPECT_EQ(*text, golden("backup_password.corvyn"));
  EXPECT_EQ(text->back(), '}');

  // The plaintext is exactly what the payload writer makes of what the payload reader reads from it.
  auto payload = backup::parse_backup_payload(kGoldenPlaintext);
  ASSERT_TRUE(payload) << payload.error();
  // Holds only while the writer keeps the member order and writes null members such as
  // defaultValue out.
  EXPECT_EQ(*backup::serialize_backup_payload(*payload), kGoldenPlaintext);
  ASSERT_EQ(payload->keys.size(), 1u);
  EXPECT_EQ(payload->keys[0].custom_fields.at("dept"), "総務");
  EXPECT_EQ(payload->fingerprint_names.at("0a01"), "右手人差し指");
  ASSERT_TRUE(payload->ledger_template);
  // The template carries its own version, 2, apart from the payload's 1.
  EXPECT_EQ(payload->ledger_template->version, 2u);
}

TEST(BackupFile, HundredThousandFingerprintNamesWrittenInOrderAndReadBack) {
  backup::BackupPayload payload;
  payload.exported_at = "t";
  // Ids inserted out of order; the file lists them sorted, as the map holds them.
  for (std::uint32_t i = 0; i < 100000; ++i) {
    // The product wraps at 32 bits; as the factor is odd, different i give different ids. i = 0
    // gives 00000000 and i = 1 gives 9e3779b1. Even i get an empty name, which must survive the
    // round trip.
    payload.fingerprint_names[fmt::format("{:08x}", i * 2654435761u)] = i % 2 ? fmt::format("指 {}", i) : "";
  }
  auto text = backup::serialize_backup_payload(payload);
  ASSERT_TRUE(text) << text.error();
  // 00000000 is the smallest id and comes from i = 0, hence the empty name.
  EXPECT_NE(text->find(R"("fingerprintNames":{"00000000":"",")"), std::string::npos);
  auto read = backup::parse_backup_payload(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->fingerprint_names, payload.fingerprint_names);

  payload.fingerprint_names["ff"] = "\xff";  // not UTF-8
  // The writer reports the bad byte as an error instead of replacing or dropping it.
  EXPECT_FALSE(backup::serialize_backup_payload(payload));
}

TEST(BackupFile, EnvelopeMembersAndReaderRules) {
  backup::BackupEnvelope password;
  password.created_at = "2026-04-01T09:30:05+00:00";
  // Method, salt, nonce, then credential id, product name and AAGUID; the three unset ones are
  // left out of the text, not written as null.
  password.encryption = {"password", "c2FsdA", "bm9uY2U", std::nullopt, std::nullopt, std::nullopt};
  password.payload = "cGF5bG9hZA";
  const std::string text = *backup::serialize_backup_envelope(password);
  EXPECT_EQ(text,
            "{\n  \"format\": \"corvyn-key-backup\",\n  \"version\": 1,\n  \"createdAt\": \"2026-04-01T09:30:05+00:00\",\n"
            "  \"encryption\": {\n    \"method\": \"password\",\n    \"salt\": \"c2FsdA\",\n    \"nonce\": \"bm9uY2U\"\n  },\n"
            "  \"payload\": \"cGF5bG9hZA\"\n}");

  backup::BackupEnvelope keyed = password;
  // An empty product name is a value of its own and must come back as empty, not as absent. The
  // AAGUID is carried as plain text, with no check of its form.
  keyed.encryption = {"hmac-secret", "c2FsdA", "bm9uY2U", "aWQ", "", "鍵"};
  auto keyed_back = backup::parse_backup_envelope(*backup::serialize_backup_envelope(keyed));
  ASSERT_TRUE(keyed_back) << keyed_back.error();
  EXPECT_EQ(keyed_back->encryption.product_name, "");
  EXPECT_EQ(keyed_back->encryption.aaguid, "鍵");

  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::string enc = R"("encryption":{"method":"password","salt":"AA","nonce":"AA"})";
  // The reader judges shape, not meaning: format "x" and version 7 pass. The array form gives the
  // members by position, with null for unset ones. 4294967296 is 2^32, one more than the version
  // can hold.
  const Case cases[] = {
      {"extra member", R"({"format":"x","version":7,"createdAt":"t",)" + enc + R"(,"payload":"","comment":1})", true},
      {"array form", R"(["corvyn-key-backup",1,"t",["password","AA","AA",null,null,null],"p"])", true},
      {"white space around", " \n" + std::string(R"({"format":"x","version":1,"createdAt":"t",)") + enc + R"(,"payload":""})" + "\n ", true},
      {"no createdAt", R"({"format":"x","version":1,)" + enc + R"(,"payload":""})", false},
      {"member twice", R"({"format":"x","format":"y","version":1,"createdAt":"t",)" + enc + R"(,"payload":""})", false},
      {"version negative", R"({"format":"x","version":-1,"createdAt":"t",)" + enc + R"(,"payload":""})", false},
      {"version too large", R"({"format":"x","version":4294967296,"createdAt":"t",)" + enc + R"(,"payload":""})", false},
      {"text after the value", R"({"format":"x","version":1,"createdAt":"t",)" + enc + R"(,"payload":""} x)", false},
      {"not JSON", "corvyn", false},
  };
  for (const auto& c : cases) {
    auto read = backup::parse_backup_envelope(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.what << (read ? "" : ": " + read.error());
    if (!read) {
      // rfind from position 0 tests for a prefix; the cause that follows it is left open.
      EXPECT_EQ(read.error().rfind("無効なバックアップファイル形式です: ", 0), 0u) << c.what;
    }
  }
  auto with_nulls = backup::parse_backup_envelope(
      R"({"format":"x","version":1,"createdAt":"t","encryption":{"method":"m","salt":"","nonce":"","credentialId":null},"payload":""})");
  ASSERT_TRUE(with_nulls) << with_nulls.error();
  // An explicit null reads the same as a missing member.
  EXPECT_FALSE(with_nulls->encryption.credential_id);
}

TEST(BackupFile, PayloadReaderRules) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    // Looked at only when the text is accepted.
    bool has_template;
  };
  // Missing and null both mean no template, while {} is a template with default members. The
  // payload version is not judged here either: 9 passes.
  const Case cases[] = {
      {"no template member", R"({"version":1,"exportedAt":"t","keys":[],"fingerprintNames":{}})", true, false},
      {"null template", R"({"version":1,"exportedAt":"t","keys":[],"fingerprintNames":{},"ledgerTemplate":null})", true, false},
      {"empty template object", R"({"version":9,"exportedAt":"t","keys":[],"fingerprintNames":{},"ledgerTemplate":{}})", true, true},
      {"no fingerprint names", R"({"version":1,"exportedAt":"t","keys":[]})", false, false},
      {"a name that is no text", R"({"version":1,"exportedAt":"t","keys":[],"fingerprintNames":{"a":1}})", false, false},
      {"a name twice", R"({"version":1,"exportedAt":"t","keys":[],"fingerprintNames":{"a":"x","a":"y"}})", false, false},
      {"keys not a list", R"({"version":1,"exportedAt":"t","keys":{},"fingerprintNames":{}})", false, false},
      {"not UTF-8 JSON", "\xff", false, false},
  };
  for (const auto& c : cases) {
    auto read = backup::parse_backup_payload(c.text);
    EXPECT_EQ(read.ok(), c.ok) << c.what << (read ? "" : ": " + read.error());
    if (read) {
      EXPECT_EQ(read->ledger_template.has_value(), c.has_template) << c.what;
    }
    if (!read) {
      EXPECT_EQ(read.error().rfind("復号データのパースに失敗しました: ", 0), 0u) << c.what;
    }
  }
  backup::BackupPayload empty;
  empty.exported_at = "t";
  // Unlike the envelope, the payload writes an absent template as null. The version is 1 without
  // being set.
  EXPECT_EQ(*backup::serialize_backup_payload(empty),
            R"({"version":1,"exportedAt":"t","keys":[],"fingerprintNames":{},"ledgerTemplate":null})");
}

}  // namespace
}  // namespace app_test
