/*
 * Obtains a PIN token from a key in two exchanges over a raw channel, and supplies the hash, MAC
 * and cipher helpers for it. pin_v1_get_pin_token fetches the key's public point, agree derives a
 * shared secret from it and a fresh key pair, and the secret encrypts the shortened PIN hash for
 * the second request. The same secret decrypts the token in the reply, so both exchanges must
 * belong to one call.
 */
#include "transport/pin_protocol_one.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <memory>

#include "transport/cbor_item.h"
#include "operations/make_credential.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::uint8_t kGetKeyAgreement[] = {0x06, 0xA2, 0x01, 0x01, 0x02, 0x02};
constexpr std::int64_t kSubGetPinToken = 5;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  // Only the oldest queued error is reported. The rest are dropped so that a later failure does
  // not pick up a stale one.
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A writable array because the OSSL_PARAM constructor takes a plain char pointer. It names the
// same curve as "P-256" in agree, and both sides of the derivation must be on one curve.
char kGroupName[] = "prime256v1";

// The key's public point 0x04 ‖ x ‖ y as an OpenSSL key.
corvyn::Result<Pkey> peer_key(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  // The lengths are not checked here: the caller must pass 32 bytes for each coordinate, giving 1
  // + 32 + 32 = 65 bytes.
  Bytes point{0x04};
  point.insert(point.end(), x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // The parameters hold pointers, not copies, so point must live until EVP_PKEY_fromdata has run.
  // The size 0 lets OpenSSL measure the group name itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) <= 0) {
    return corvyn::make_error(openssl_error());
  }
  return Pkey(key);
}

// What agree hands on: the secret stays on this side, while the two halves of the platform's
// public point go to the key so that it can derive the same secret.
struct SharedSecret {
  Sha256Digest secret{};
  Bytes platform_x;
  Bytes platform_y;
};

// Steps of the key agreement, each with its own failure text.
corvyn::Result<SharedSecret> agree(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  // A new key pair for each call, so the shared secret differs from one token request to the next.
  Pkey ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!ephemeral) return corvyn::make_error(fmt::format("P-256 鍵生成失敗: {}", openssl_error()));
  std::uint8_t public_point[65];
  std::size_t public_length = 0;
  // An uncompressed P-256 point is the marker 0x04 followed by two 32-byte coordinates. Any other
  // length or marker would make the fixed offsets used below wrong.
  if (EVP_PKEY_get_octet_string_param(ephemeral.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, public_point,
                                      sizeof public_point, &public_length) <= 0 ||
      public_length != sizeof public_point || public_point[0] != 0x04) {
    return corvyn::make_error(fmt::format("公開鍵計算失敗: {}", openssl_error()));
  }

  auto peer = peer_key(x, y);
  if (!peer) return corvyn::make_error(fmt::format("ECDH 共有鍵計算失敗: {}", peer.error()));
  PkeyCtx derive(EVP_PKEY_CTX_new(ephemeral.get(), nullptr));
  std::uint8_t shared_x[32];
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which must
  // still be 32.
  std::size_t shared_length = sizeof shared_x;
  if (!derive || EVP_PKEY_derive_init(derive.get()) <= 0 || EVP_PKEY_derive_set_peer(derive.get(), peer->get()) <= 0 ||
      EVP_PKEY_derive(derive.get(), shared_x, &shared_length) <= 0 || shared_length != sizeof shared_x) {
    return corvyn::make_error(fmt::format("ECDH 共有鍵計算失敗: {}", openssl_error()));
  }
  SharedSecret result;
  // The secret is the SHA-256 of the shared x coordinate, not the coordinate itself; the raw value
  // is wiped once it has been hashed.
  result.secret = sha256(shared_x);
  OPENSSL_cleanse(shared_x, sizeof shared_x);
  // Byte 0 is the marker, so x is bytes 1 to 32 and y is bytes 33 to 64.
  result.platform_x.assign(public_point + 1, public_point + 33);
  result.platform_y.assign(public_point + 33, public_point + 65);
  return result;
}

corvyn::Result<Bytes> get_pin_token_message(const SharedSecret& shared, std::span<const std::uint8_t> pin_hash_enc) {
  // The sizes equal the pairs put in below, five and four. A further pair needs a larger size
  // here.
  CborItem cose(cbor_new_definite_map(5));
  CborItem map(cbor_new_definite_map(4));
  bool ok = cbor_put(cose.get(), cbor_int(1), cbor_int(2)) && cbor_put(cose.get(), cbor_int(3), cbor_int(-25)) &&
            cbor_put(cose.get(), cbor_int(-1), cbor_int(1)) &&
            cbor_put(cose.get(), cbor_int(-2), cbor_bytes(shared.platform_x)) &&
            cbor_put(cose.get(), cbor_int(-3), cbor_bytes(shared.platform_y));
  // The chain stops at the first failed put, so cose is moved into the outer map only after all of
  // its own pairs are in.
  ok = ok && cbor_put(map.get(), cbor_int(1), cbor_int(1)) && cbor_put(map.get(), cbor_int(2), cbor_int(kSubGetPinToken)) &&
       cbor_put(map.get(), cbor_int(3), std::move(cose)) && cbor_put(map.get(), cbor_int(6), cbor_bytes(pin_hash_enc));
  if (!ok) return corvyn::make_error("PIN コマンド構築失敗: CBOR item could not be built");
  auto encoded = cbor_encode(map.get());
  if (!encoded) return corvyn::make_error(fmt::format("PIN コマンド構築失敗: {}", encoded.error()));
  // The command byte stands in front of the CBOR map and is not part of it.
  Bytes message{kCtapClientPin};
  message.insert(message.end(), encoded->begin(), encoded->end());
  return message;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest mac{};
  unsigned int length = 0;
  // A SHA-256 MAC is 32 bytes and fills the array exactly, so the length written back is not
  // needed.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &length);
  return mac;
}

corvyn::Result<Bytes> aes256_cbc_zero_iv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input,
                                         bool encrypt) {
  // OpenSSL reads 32 bytes from the bare key pointer without knowing its size, so a shorter key
  // must be stopped here.
  if (key.size() != 32) return corvyn::make_error("AES-256 needs a 32-byte key");
  if (input.size() % 16 != 0) return corvyn::make_error(fmt::format("length {} is not a multiple of 16", input.size()));
  const std::uint8_t iv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  // One spare block, since EVP_CipherUpdate may in general write more than it is given. With
  // padding off, 32 bytes in give 32 bytes out, and the 48-byte buffer is cut back to 32 at the
  // end.
  Bytes output(input.size() + 16);
  int length = 0;
  int final_length = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), output.data(), &length, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), output.data() + length, &final_length) != 1) {
    return corvyn::make_error(openssl_error());
  }
  output.resize(static_cast<std::size_t>(length + final_length));
  return output;
}

CtapResult<Bytes> pin_v1_get_pin_token(RawKeyChannel& channel, const std::string& pin) {
  auto agreement_reply = ctap2_send_cbor(channel, kGetKeyAgreement);
  if (!agreement_reply) return ctap_text_failure(touch_timeout_text(agreement_reply.error()));
  // The first byte of a reply is the CTAP status and the CBOR starts after it, hence the
  // subspan(1) below. A refusal is returned as a status, apart from the text failures.
  if ((*agreement_reply)[0] != 0x00) return ctap_status_failure((*agreement_reply)[0]);

  auto agreement = cbor_decode(std::span(*agreement_reply).subspan(1));
  if (!agreement) return ctap_text_failure(fmt::format("鍵交換レスポンス解析失敗: {}", agreement.error()));
  const cbor_item_t* key_agreement = cbor_map_find(agreement->get(), 1);
  const auto x = cbor_bytes_of(cbor_map_find(key_agreement, -2));
  const auto y = cbor_bytes_of(cbor_map_find(key_agreement, -3));
  // peer_key joins the coordinates unchecked, so a 31-byte x has to be refused here before it
  // yields a 64-byte point.
  if (x.size() != 32 || y.size() != 32) return ctap_text_failure("鍵交換レスポンスに公開鍵がありません。");

  auto shared = agree(x, y);
  if (!shared) return ctap_text_failure(shared.error());

  const auto pin_hash = sha256(std::span(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()));
  // Only the first 16 of the hash's 32 bytes are sent, which is exactly one cipher block.
  auto pin_hash_enc = aes256_cbc_zero_iv(shared->secret, std::span(pin_hash).first(16), true);
  if (!pin_hash_enc) return ctap_text_failure(fmt::format("PIN コマンド構築失敗: {}", pin_hash_enc.error()));
  auto message = get_pin_token_message(*shared, *pin_hash_enc);
  if (!message) return ctap_text_failure(message.error());

  auto token_reply = ctap2_send_cbor(channel, *message);
  if (!token_reply) return ctap_text_failure(token_reply.error());
  if ((*token_reply)[0] != 0x00) return ctap_status_failure((*token_reply)[0]);
  auto token_map = cbor_decode(std::span(*token_reply).subspan(1));
  if (!token_map) return ctap_text_failure(fmt::format("PIN トークン解析失敗: {}", token_map.error()));
  const cbor_item_t* encrypted = cbor_map_find(token_map->get(), 2);
  // An indefinite byte string is stored as separate chunks with no single buffer to decrypt, so it
  // is refused like a missing one.
  if (!encrypted || !cbor_isa_bytestring(encrypted) || !cbor_bytestring_is_definite(encrypted)) {
    return ctap_text_failure("暗号化PINトークンの取得に失敗しました。");
  }
  auto token = aes256_cbc_zero_iv(shared->secret, cbor_bytes_of(encrypted), false);
  // The last use of the secret is the decryption above. Wiping before the result is checked covers
  // both a decrypted token and a failed decryption.
  OPENSSL_cleanse(shared->secret.data(), shared->secret.size());
  if (!token) return ctap_text_failure(fmt::format("PIN トークン復号失敗: {}", token.error()));
  return std::move(token).value();
}

}  // namespace qxv_fido_core::fido
