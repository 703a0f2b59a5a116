#include "hid/preview_command_rewrite.h"

namespace qxv_fido_core::hid {
namespace {

// Output report layout: [0] report id, [1..4] channel id, [5] CTAPHID command (bit 7 set on an initialisation
// packet; a continuation packet has its sequence number 0..0x7F there), [6..7] BCNT, [8] first payload byte.
constexpr std::size_t kCommandOffset = 5;
constexpr std::size_t kLengthOffset = 6;
constexpr std::size_t kPayloadOffset = 8;
constexpr std::uint8_t kCtapHidCbor = 0x90;

}  // namespace

bool rewrite_preview_command(std::span<std::uint8_t> report, const PreviewSwitches& switches) {
  if (report.size() <= kPayloadOffset || report[kCommandOffset] != kCtapHidCbor) return false;
  const unsigned bcnt = (unsigned{report[kLengthOffset]} << 8) | report[kLengthOffset + 1];
  if (bcnt == 0) return false;

  std::uint8_t& command = report[kPayloadOffset];
  std::uint8_t wanted = command;
  if (command == kCtapBioEnrollment || command == kCtapBioEnrollmentPreview) {
    wanted = switches.bio_enrollment ? kCtapBioEnrollmentPreview : kCtapBioEnrollment;
  } else if (command == kCtapCredentialManagement || command == kCtapCredentialManagementPreview) {
    wanted = switches.credential_management ? kCtapCredentialManagementPreview : kCtapCredentialManagement;
  }
  if (wanted == command) return false;
  command = wanted;
  return true;
}

}  // namespace qxv_fido_core::hid
