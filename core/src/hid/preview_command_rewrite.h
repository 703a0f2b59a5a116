#pragma once
// Older CTAP 2.1 keys know bio enrolment and credential management only under their pre-standard command
// bytes (0x40, 0x41); CTAP 2.1 keys expect the published ones (0x09, 0x0A). libfido2 picks one byte on its own,
// so the bridge puts the byte the opened key needs into the outgoing report.
#include <cstdint>
#include <span>

namespace qxv_fido_core::hid {

inline constexpr std::uint8_t kCtapBioEnrollment = 0x09;
inline constexpr std::uint8_t kCtapBioEnrollmentPreview = 0x40;
inline constexpr std::uint8_t kCtapCredentialManagement = 0x0A;
inline constexpr std::uint8_t kCtapCredentialManagementPreview = 0x41;

// On: the key receives the preview byte; off: the published byte.
struct PreviewSwitches {
  bool bio_enrollment = true;         // 0x40 when on, 0x09 when off
  bool credential_management = true;  // 0x41 when on, 0x0A when off
};

// Rewrites the CTAP command byte of `report` (an output report: report id, then one CTAPHID packet) when it is
// the initialisation packet of a CTAPHID_CBOR message whose command is bio enrolment or credential management
// in the form the switches do not want. Continuation packets, other CTAPHID commands, other CTAP commands and
// reports too short to hold the byte are left alone. Returns true when the byte was changed.
bool rewrite_preview_command(std::span<std::uint8_t> report, const PreviewSwitches& switches);

}  // namespace qxv_fido_core::hid
