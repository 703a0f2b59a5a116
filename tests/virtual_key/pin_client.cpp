/*
 * Plays the platform's part in the clientPIN command, 0x06. agree() fetches the key's public key
 * and derives a shared secret from it and a newly generated platform key pair. token_with_pin()
 * starts with such an agreement, sends the PIN hash encrypted under the secret and decrypts the
 * token in the reply with the same secret.
 */
#include "pin_client.h"

namespace virtual_key::testing {

corvyn::Result<PinSession> agree(CtaphidTestClient& client, int protocol) {
  PinSession session;
  session.protocol = PinProtocol::of(protocol);
  auto reply = client.ctap(0x06, Cbor::map({{1, protocol}, {2, 2}}));
  if (!reply) return corvyn::make_error(reply.error());
  if (reply->status != 0) return corvyn::make_error("getKeyAgreement status " + std::to_string(reply->status));
  const Cbor* key = reply->body.find(1);
  if (key == nullptr) return corvyn::make_error("no key agreement key");
  // peer serves only to reject a malformed key with its own error; the secret is derived from the
  // COSE map itself.
  auto peer = KeyPair::from_cose(*key);
  if (!peer) return corvyn::make_error("bad key agreement key");
  auto shared = session.protocol.shared_secret(session.platform, *key);
  if (!shared) return corvyn::make_error("no shared secret");
  session.shared = *shared;
  return session;
}

Bytes pin_hash_enc(const PinSession& session, const std::string& pin) {
  Bytes digest = sha256(as_span(pin));
  digest.resize(16);
  return session.protocol.encrypt(session.shared, digest);
}

std::pair<std::uint8_t, Bytes> token_with_pin(CtaphidTestClient& client, int protocol, const std::string& pin,
                                              std::uint8_t permissions, std::optional<std::string> rp_id) {
  auto session = agree(client, protocol);
  // 0xFF reports a failed agreement or exchange and 0xFE a successful reply without token bytes;
  // neither is taken from the key's reply.
  if (!session) return {0xFF, {}};
  Cbor params = Cbor::map({{1, protocol}, {2, permissions == 0 ? 5 : 9}, {3, session->platform_cose()},
                           {6, pin_hash_enc(*session, pin)}});
  if (permissions != 0) params.set(9, permissions);
  if (rp_id) params.set(0x0A, *rp_id);
  auto reply = client.ctap(0x06, params);
  if (!reply) return {0xFF, {}};
  if (reply->status != 0) return {reply->status, {}};
  const Cbor* enc = reply->body.find(2);
  if (enc == nullptr || !enc->is_bytes()) return {0xFE, {}};
  auto token = session->protocol.decrypt(session->shared, enc->as_bytes());
  // Status 0 with an empty token means that decryption failed.
  return {0, token.value_or(Bytes{})};
}

}  // namespace virtual_key::testing
