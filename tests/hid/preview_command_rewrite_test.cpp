/*
 * Checks the rewriting of the command byte in outgoing CTAPHID reports, in both directions: from
 * the preview byte to the standard one and back, as the two switches ask. A table of reports built
 * by one helper goes through the function, and each row checks the new byte, the returned flag and
 * that the rest of the report is unchanged. A separate test covers a report that ends before the
 * command byte.
 */
#include "hid/preview_command_rewrite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qxv_fido_core::hid {
namespace {

// An output report: report id 0, channel 00 22 00 02, then `packet_byte` (CTAPHID command or SEQ), BCNT and
// the first payload bytes.
std::vector<std::uint8_t> report(std::uint8_t packet_byte, std::uint16_t bcnt, std::vector<std::uint8_t> payload) {
  // 65 bytes are the report id and a 64-byte packet. The payload starts at index 8, so it may hold
  // at most 57 bytes here. `bcnt` is written as given and not derived from the payload, which lets
  // a case announce 0 bytes while 0x41 still stands at index 8.
  std::vector<std::uint8_t> r(65, 0);
  r[2] = 0x22;
  r[4] = 0x02;
  r[5] = packet_byte;
  r[6] = static_cast<std::uint8_t>(bcnt >> 8);
  r[7] = static_cast<std::uint8_t>(bcnt);
  for (std::size_t i = 0; i < payload.size(); ++i) r[8 + i] = payload[i];
  return r;
}

struct RewriteCase {
  const char* name;
  PreviewSwitches switches;
  std::vector<std::uint8_t> before;
  std::uint8_t expected_byte8;
};

TEST(PreviewCommandRewrite, PutsTheWantedByteIntoCborInitialisationPacketsOnly) {
  const PreviewSwitches on{true, true};
  const PreviewSwitches off{false, false};
  const PreviewSwitches bio_only{true, false};
  const PreviewSwitches credman_only{false, true};
  const std::vector<RewriteCase> cases = {
      {"bio preview byte, switch off", off, report(0x90, 6, {0x40, 0xA2}), 0x09},
      {"bio standard byte, switch on", on, report(0x90, 6, {0x09, 0xA2}), 0x40},
      {"bio preview byte, switch on", on, report(0x90, 6, {0x40, 0xA2}), 0x40},
      {"bio standard byte, switch off", off, report(0x90, 6, {0x09, 0xA2}), 0x09},
      {"credman preview byte, switch off", off, report(0x90, 3, {0x41, 0xA1}), 0x0A},
      {"credman standard byte, switch on", on, report(0x90, 3, {0x0A, 0xA1}), 0x41},
      {"credman preview byte, switch on", on, report(0x90, 3, {0x41, 0xA1}), 0x41},
      {"switches act separately: bio", credman_only, report(0x90, 6, {0x40}), 0x09},
      {"switches act separately: credman", bio_only, report(0x90, 3, {0x41}), 0x0A},
      {"getInfo untouched", off, report(0x90, 1, {0x04}), 0x04},
      {"clientPIN untouched", on, report(0x90, 6, {0x06, 0xA2}), 0x06},
      {"continuation packet untouched", off, report(0x00, 0x40, {0x41, 0x40}), 0x41},
      {"continuation packet with a 0x09 payload byte untouched", on, report(0x05, 0x0A, {0x09}), 0x09},
      {"CTAPHID_MSG untouched", off, report(0x83, 7, {0x40}), 0x40},
      {"empty CBOR message untouched", off, report(0x90, 0, {0x41}), 0x41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rewritten = c.before;
    const bool changed = rewrite_preview_command(rewritten, c.switches);
    EXPECT_EQ(rewritten[8], c.expected_byte8);
    // The flag means that a byte was changed, not that a command was recognised: 0x40 with the bio
    // switch on stays 0x40 and must return false.
    EXPECT_EQ(changed, c.expected_byte8 != c.before[8]);
    // Nothing but the command byte ever changes.
    rewritten[8] = c.before[8];
    EXPECT_EQ(rewritten, c.before);
  }
}

TEST(PreviewCommandRewrite, LeavesReportsTooShortForTheCommandByteAlone) {
  std::vector<std::uint8_t> shortened = report(0x90, 6, {0x40});
  // Eight bytes leave indices 0 to 7: the header still announces a CBOR message of 6 bytes, but
  // there is no index 8 to read or write.
  shortened.resize(8);
  const auto before = shortened;
  EXPECT_FALSE(rewrite_preview_command(shortened, PreviewSwitches{false, false}));
  EXPECT_EQ(shortened, before);
}

}  // namespace
}  // namespace qxv_fido_core::hid
