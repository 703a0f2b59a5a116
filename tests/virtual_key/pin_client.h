#pragma once
// The platform side of the PIN/UV auth protocols over a raw CTAPHID client, for tests that need a token
// without libfido2 (protocol 1 and 2 alike, and odd requests libfido2 would never send).
#include "virtual_key/ctaphid_test_client.h"
#include "virtual_key/pin_protocol.h"

namespace virtual_key::testing {

struct PinSession {
  PinProtocol protocol = PinProtocol::of(2);
  KeyPair platform = KeyPair::generate(kAlgEs256);
  Bytes shared;
  Cbor platform_cose() const { return platform.cose_public(-25); }
};

corvyn::Result<PinSession> agree(CtaphidTestClient& client, int protocol);
// LEFT(SHA-256(pin), 16) encrypted for the session.
Bytes pin_hash_enc(const PinSession& session, const std::string& pin);
// getPinUvAuthTokenUsingPinWithPermissions (or getPinToken when permissions is 0): the status and the token.
std::pair<std::uint8_t, Bytes> token_with_pin(CtaphidTestClient& client, int protocol, const std::string& pin,
                                              std::uint8_t permissions = 0,
                                              std::optional<std::string> rp_id = std::nullopt);

}  // namespace virtual_key::testing
