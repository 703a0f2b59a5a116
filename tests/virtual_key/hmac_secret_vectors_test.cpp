// The authenticator side of hmac-secret and of the PIN protocols' shared secret against the public WebAuthn
// PRF test vectors (webauthn-l3-prf-hmac-secret-vectors.cddl.txt): the authenticator's key-agreement key is
// SHA-256(seed || 0x05) there, so every step can be reproduced.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "virtual_key/hmac_secret.h"

namespace virtual_key {
namespace {

// Turns each pair of digits into a byte and drops an odd last digit, so "0a1" gives {0x0A}.
// std::stoi throws on text that is not a number, but the patterns in load_vectors() let only hex
// digits through.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct VectorCase {
  int protocol = 0;
  std::map<std::string, Bytes> values;
};

// The shared definitions and one case per "using PIN protocol N" example.
std::pair<std::map<std::string, Bytes>, std::vector<VectorCase>> load_vectors() {
  std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/webauthn/webauthn-l3-prf-hmac-secret-vectors.cddl.txt");
  EXPECT_TRUE(in.good());
  std::map<std::string, Bytes> shared;
  std::vector<VectorCase> cases;
  // Names may contain hyphens and be followed by ':' or '=', so the COSE members -2 and -3 are
  // stored under exactly those names.
  const std::regex value(R"(^\s*([-\w]+)\s*[:=]\s*h'([0-9a-f]+)')");
  const std::regex scalar(R"(^\s*(\w+)\s*=\s*0x([0-9a-f]+))");
  const std::regex heading(R"(using PIN protocol (\d))");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // A heading starts a new case. Byte strings found after it belong to that case, while those
    // before the first heading are shared by all cases.
    if (std::regex_search(line, m, heading)) {
      cases.push_back({std::stoi(m[1]), {}});
    } else if (std::regex_search(line, m, value)) {
      (cases.empty() ? shared : cases.back().values)[m[1]] = from_hex(m[2]);
    } else if (std::regex_search(line, m, scalar)) {
      // Plain 0x numbers go into the shared map wherever they appear, and a repeated name replaces
      // the earlier value.
      shared[m[1]] = from_hex(m[2]);
    }
  }
  return {shared, cases};
}

// n selects which value is derived from the common seed: 0x05 gives the key-agreement private key
// and 0x06 the authenticator's CredRandom.
Bytes seeded(std::uint8_t n) { return sha256(concat({as_span("WebAuthn PRF test vectors"), Bytes{n}})); }

TEST(HmacSecretVectorsTest, SharedSecretSaltsAndOutputsMatchThePublishedExamples) {
  auto [shared, cases] = load_vectors();
  ASSERT_EQ(cases.size(), 3u);
  auto platform = KeyPair::p256_private(shared["platform_key_agreement_private_key"]);
  auto authenticator = KeyPair::p256_private(seeded(0x05));
  ASSERT_TRUE(platform && authenticator);
  Bytes authenticator_public = authenticator->public_raw();
  // The raw public key is a prefix byte followed by X and Y of 32 bytes each, so X starts at
  // offset 1 and Y at offset 33.
  EXPECT_EQ(Bytes(authenticator_public.begin() + 1, authenticator_public.begin() + 33), shared["-2"]);
  EXPECT_EQ(Bytes(authenticator_public.begin() + 33, authenticator_public.end()), shared["-3"]);
  EXPECT_EQ(seeded(0x06), shared["authenticator_cred_random"]);

  Credential credential;
  credential.hmac_secret = true;
  credential.cred_random_with_uv = shared["authenticator_cred_random"];
  // The value used without user verification is random, so its output cannot match the published
  // one; the last check in the loop relies on this.
  credential.cred_random_without_uv = random_bytes(32);

  for (const VectorCase& c : cases) {
    SCOPED_TRACE(c.protocol);
    const PinProtocol protocol = PinProtocol::of(c.protocol);
    // ECDH gives both sides the same secret, so the authenticator's private key and the platform's
    // public key are enough to reproduce the published value. -25 is the COSE algorithm that CTAP
    // uses for key-agreement keys.
    auto secret = protocol.shared_secret(*authenticator, platform->cose_public(-25));
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(*secret, c.values.at("shared_secret"));
    auto salts = protocol.decrypt(*secret, c.values.at("salt_enc"));
    ASSERT_TRUE(salts.has_value());
    Bytes expected_salts = c.values.at("salt1");
    Bytes expected_output = c.values.at("output1");
    // A case with a second salt doubles both sides: the salts and the outputs each grow from 32 to
    // 64 bytes, in the same order.
    if (c.values.count("salt2")) {
      expected_salts = concat({expected_salts, c.values.at("salt2")});
      expected_output = concat({expected_output, c.values.at("output2")});
    }
    EXPECT_EQ(*salts, expected_salts);

    HmacSecretInput input{protocol, *secret, *salts};
    Bytes output_enc = hmac_secret_output(input, credential, /*uv=*/true);
    // Outputs are compared after decryption because protocol 2 puts a random IV in front, which
    // makes its ciphertext different on each run.
    EXPECT_EQ(protocol.decrypt(*secret, output_enc), expected_output);
    EXPECT_EQ(protocol.decrypt(*secret, c.values.at("output_enc")), expected_output);
    if (c.protocol == 1) {
      EXPECT_EQ(output_enc, c.values.at("output_enc")) << "protocol 1 has no random IV";
    }
    EXPECT_NE(protocol.decrypt(*secret, hmac_secret_output(input, credential, /*uv=*/false)), expected_output)
        << "without user verification the other CredRandom answers";
  }
}

}  // namespace
}  // namespace virtual_key
