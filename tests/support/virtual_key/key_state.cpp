/*
 * Holds the life cycle of the key's state: factory setup or reset, power-up, PIN storage and
 * credential lookup. Factory setup clears both lasting and per-power-up state, while power-up
 * drops only the latter. The key agreement pair is created on first use after either of them.
 */
#include "virtual_key/key_state.h"

#include <algorithm>

namespace virtual_key {

// Also serves reset: attestation keys and certificates that already exist are kept, and sign_count
// and created_counter are not touched.
void KeyState::factory_setup(const Profile& profile, bool with_initial_contents) {
  pin_hash.reset();
  pin_code_points = 0;
  pin_retries = kMaxPinRetries;
  uv_retries = kMaxUvRetries;
  force_pin_change = false;
  min_pin_length = profile.initial_min_pin_length;
  always_uv = false;
  credentials.clear();
  templates.clear();
  enrollment.reset();
  token = {};
  next_assertions.clear();
  next_rps.clear();
  next_credentials.clear();
  if (u2f_attestation_certificate.empty())
    u2f_attestation_certificate = self_signed_certificate(u2f_attestation_key, "Corvyn Virtual Key Attestation");
  if (profile.attestation == AttestationFormat::PackedBasic && !attestation_key) make_attestation_chain();
  key_agreement.reset();
  pin_failures_since_power_up = 0;
  next_assertion_hmac_protocol = 0;
  // Must follow the clearing above, which would otherwise wipe the starting PIN and fingerprints.
  if (!with_initial_contents) return;
  if (profile.initial_pin) store_pin(*profile.initial_pin);
  for (int i = 0; i < profile.initial_fingerprints; ++i)
    templates.push_back({random_bytes(2), "finger " + std::to_string(i + 1)});
}

void KeyState::power_up(corvyn::Clock::time_point now) {
  powered_at = now;
  pin_failures_since_power_up = 0;
  key_agreement.reset();
  token = {};
  next_assertions.clear();
  next_rps.clear();
  next_credentials.clear();
  enrollment.reset();
}

void KeyState::store_pin(const std::string& pin) {
  Bytes digest = sha256(as_span(pin));
  // Only the first 16 of the 32 digest bytes are kept. The length in code points is stored beside
  // them because it cannot be recovered from the hash.
  pin_hash = Bytes(digest.begin(), digest.begin() + 16);
  pin_code_points = utf8_code_points(pin);
  pin_retries = kMaxPinRetries;
}

std::size_t KeyState::resident_count() const {
  return static_cast<std::size_t>(
      std::count_if(credentials.begin(), credentials.end(), [](const Credential& c) { return c.discoverable; }));
}

// Ids match only when length and bytes are both equal. The pointer refers into the credentials
// vector, so adding or erasing credentials can invalidate it.
Credential* KeyState::find_credential(std::span<const std::uint8_t> id) {
  for (auto& c : credentials)
    if (std::equal(c.id.begin(), c.id.end(), id.begin(), id.end())) return &c;
  return nullptr;
}

const KeyPair& KeyState::agreement_key() {
  if (!key_agreement) regenerate_key_agreement();
  return *key_agreement;
}

// Counts the bytes that are not continuation bytes (10xxxxxx). For C3 A9, C3 masks to C0 and
// counts, A9 masks to 80 and does not, giving 1.
std::size_t utf8_code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void KeyState::make_attestation_chain() {
  const DistinguishedName root_name{{"CN", "Corvyn Virtual Key Test Root"}, {"O", "Corvyn Test"}, {"C", "JP"}};
  const DistinguishedName intermediate_name{
      {"CN", "Corvyn Virtual Key Test Intermediate"}, {"O", "Corvyn Test"}, {"C", "JP"}};
  // The names a packed attestation certificate carries: OU "Authenticator Attestation".
  const DistinguishedName leaf_name{{"C", "JP"},
                                    {"O", "Corvyn Test"},
                                    {"OU", "Authenticator Attestation"},
                                    {"CN", "Corvyn Virtual Key Attestation"}};
  // The root and intermediate private keys are local and vanish on return; only the leaf's key is
  // kept, for signing statements.
  const KeyPair root_key = KeyPair::generate(kAlgEs256);
  const KeyPair intermediate_key = KeyPair::generate(kAlgEs256);
  attestation_key = KeyPair::generate(kAlgEs256);
  attestation_root = issue_certificate(root_key, root_name, root_key, root_name, true, 1);
  attestation_chain = {issue_certificate(*attestation_key, leaf_name, intermediate_key, intermediate_name, false, 3),
                       issue_certificate(intermediate_key, intermediate_name, root_key, root_name, true, 2)};
}

}  // namespace virtual_key
