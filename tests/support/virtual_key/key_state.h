#pragma once
// What a virtual key remembers: kept across re-plugs (credentials, PIN, templates, settings) and per power-up
// (key agreement key, PIN/UV auth token, consecutive wrong PINs, enumeration cursors).
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/clock.h"
#include "virtual_key/crypto.h"
#include "virtual_key/profile.h"

namespace virtual_key {

inline constexpr int kMaxPinRetries = 8;
inline constexpr int kMaxUvRetries = 8;
inline constexpr int kPinFailuresUntilPowerCycle = 3;

enum Permission : std::uint8_t {
  kPermMakeCredential = 0x01,
  kPermGetAssertion = 0x02,
  kPermCredentialManagement = 0x04,
  kPermBioEnrollment = 0x08,
  kPermLargeBlobWrite = 0x10,
  kPermAuthenticatorConfig = 0x20,
};

struct Credential {
  Bytes id;
  std::string rp_id;
  std::string rp_name;
  Bytes rp_id_hash;  // SHA-256 of rp_id, or the U2F application parameter
  Bytes user_id;
  std::string user_name;
  std::string user_display_name;
  KeyPair key;
  bool discoverable = false;
  bool u2f = false;
  bool hmac_secret = false;
  Bytes cred_random_with_uv;
  Bytes cred_random_without_uv;
  int cred_protect = 1;
  std::uint64_t created = 0;  // order of creation
};

struct BioTemplate {
  Bytes id;
  std::string name;
};

struct Enrollment {
  Bytes template_id;
  int remaining = 0;
};

struct PinUvAuthToken {
  Bytes value;
  std::uint8_t permissions = 0;
  std::optional<std::string> rp_id;
  bool valid = false;
};

struct KeyState {
  // Kept across re-plugs until reset.
  std::optional<Bytes> pin_hash;  // LEFT(SHA-256(PIN), 16)
  std::size_t pin_code_points = 0;
  int pin_retries = kMaxPinRetries;
  int uv_retries = kMaxUvRetries;
  bool force_pin_change = false;
  int min_pin_length = 4;
  bool always_uv = false;
  std::vector<Credential> credentials;
  std::uint32_t sign_count = 0;
  std::uint64_t created_counter = 0;
  std::vector<BioTemplate> templates;
  std::optional<Enrollment> enrollment;
  KeyPair u2f_attestation_key = KeyPair::generate(kAlgEs256);
  Bytes u2f_attestation_certificate;
  // Packed basic attestation: the key that signs statements, and x5c (leaf, then intermediate).
  std::optional<KeyPair> attestation_key;
  std::vector<Bytes> attestation_chain;
  Bytes attestation_root;  // the test root that issued the intermediate
  // One-shot faults of the next assertion (getAssertion or getNextAssertion).
  bool break_next_assertion_signature = false;
  bool clear_up_of_next_assertion = false;

  // Per power-up.
  corvyn::Clock::time_point powered_at{};
  int pin_failures_since_power_up = 0;
  std::optional<KeyPair> key_agreement;
  PinUvAuthToken token;
  std::deque<std::size_t> next_assertions;  // indexes into credentials still to hand out
  Bytes next_assertion_client_data_hash;
  bool next_assertion_uv = false;
  bool next_assertion_up = false;
  int next_assertion_hmac_protocol = 0;  // 0: no hmac-secret requested
  Bytes next_assertion_hmac_shared;
  Bytes next_assertion_hmac_salts;
  std::deque<std::string> next_rps;        // credential management cursors
  std::deque<Bytes> next_credentials;

  // Sets up the state of a key fresh from the factory with `profile`'s starting PIN and fingerprints (or,
  // after authenticatorReset, with none).
  void factory_setup(const Profile& profile, bool with_initial_contents = true);
  // Forgets everything of the previous power-up.
  void power_up(corvyn::Clock::time_point now);
  // Sets the PIN (the caller checked the policy).
  void store_pin(const std::string& pin);
  std::size_t resident_count() const;
  Credential* find_credential(std::span<const std::uint8_t> id);
  const KeyPair& agreement_key();
  void regenerate_key_agreement() { key_agreement = KeyPair::generate(kAlgEs256); }
  // A test root, an intermediate and the attestation certificate, made once per key.
  void make_attestation_chain();
};

// Counts the Unicode code points of a UTF-8 text (PIN length policy).
std::size_t utf8_code_points(std::string_view text);

}  // namespace virtual_key
