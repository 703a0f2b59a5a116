#pragma once
// What kind of key a virtual authenticator plays: the getInfo answer, CTAPHID capabilities and the command
// families it knows. Profiles are chosen by name; a test may adjust a copy before building the key.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/result.h"

namespace virtual_key {

// The PIN of every profile that starts with a PIN set.
inline constexpr const char* kVirtualKeyPin = "123456";

// PackedBasic: a packed statement signed by an attestation key whose certificate (leaf) and issuing
// intermediate form x5c; the test root that issued the intermediate is not sent.
enum class AttestationFormat { PackedSelf, PackedBasic, None };

struct Profile {
  std::string name;
  std::string product_name;
  std::string manufacturer = "Corvyn Test";
  std::string serial_number;
  std::uint16_t vendor_id = 0x1209;
  std::uint16_t product_id = 0xF1D0;
  std::uint8_t ctaphid_capabilities = 0;  // CTAPHID INIT capability flags
  std::array<std::uint8_t, 3> device_version{5, 4, 3};

  bool ctap2 = true;         // answers CTAPHID_CBOR
  bool u2f = true;           // answers CTAPHID_MSG
  bool ctap21 = true;        // knows 0x09, 0x0A, 0x0B, 0x0D; a preview key knows only 0x40/0x41
  bool preview_commands = true;  // knows 0x40 / 0x41
  std::vector<std::string> versions;
  std::vector<std::string> extensions;
  std::array<std::uint8_t, 16> aaguid{};
  std::vector<int> pin_protocols{2, 1};
  std::vector<int> algorithms{-7, -8};
  bool resident_keys = true;         // the rk option
  bool authenticator_config = true;  // a CTAP 2.1 key with authenticatorConfig (authnrCfg, setMinPINLength)
  std::optional<std::string> initial_pin;
  bool fingerprint = false;
  int initial_fingerprints = 0;  // templates enrolled at first plug
  int samples_per_enrollment = 4;
  int max_template_name_length = 15;  // 0: the sensor information names no maximum
  int max_resident_credentials = 25;
  int initial_min_pin_length = 4;
  bool make_cred_uv_not_required = true;
  std::uint32_t firmware_version = 0x00050403;
  AttestationFormat attestation = AttestationFormat::PackedSelf;
  std::chrono::milliseconds reset_window{10000};       // reset allowed this long after plug
  std::chrono::milliseconds user_presence_timeout{30000};
  std::size_t max_message_size = 1200;
  std::size_t max_credential_count_in_list = 8;  // getInfo 0x07; longer allow and exclude lists answer 0x15
};

// fido2, fido2-pin, bio, u2f, preview, fido2-attested, fido2-nohmac (CTAP 2.1 without hmac-secret), bio-new (the bio
// model as it leaves the factory: no PIN, no fingerprint).
corvyn::Result<Profile> profile_by_name(const std::string& name);
std::vector<std::string> profile_names();

}  // namespace virtual_key
