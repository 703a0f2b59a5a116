/*
 * Writes one cancel packet, then drains reports against a single fixed deadline, so keep-alives
 * and other channels' traffic cannot prolong the wait. Nothing is reported back to the caller.
 */
#include "hid/ctaphid_cancel.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "corvyn/clock.h"

namespace qxv_fido_core::hid {
namespace {

constexpr std::uint8_t kCtapHidCancel = 0x91;
constexpr std::uint8_t kCtapHidKeepalive = 0xBB;

}  // namespace

void cancel_ctaphid_request(HidConnection& connection, const std::array<std::uint8_t, 4>& cid) {
  std::vector<std::uint8_t> report(kOutputReportSize, 0);
  // Byte 0 stays zero as the report id, which shifts the channel to bytes 1 to 4 and the command
  // to byte 5.
  std::copy(cid.begin(), cid.end(), report.begin() + 1);
  report[5] = kCtapHidCancel;
  if (!connection.write(report).ok()) return;

  auto& clock = corvyn::process_clock();
  const auto deadline = clock.now() + std::chrono::milliseconds(kCancelAnswerWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
    if (left <= 0) return;
    std::array<std::uint8_t, kOutputReportSize> buffer{};
    auto read = connection.read(buffer, static_cast<int>(left));
    if (!read.ok() || *read == 0) return;
    const std::size_t n = std::min(*read, buffer.size());
    // A full-size report with a leading zero still carries its report id, so the packet starts at
    // 1; otherwise it starts at 0.
    const std::size_t start = n == kOutputReportSize && buffer[0] == 0 ? 1 : 0;
    if (n < start + 5) continue;
    const bool ours = std::equal(cid.begin(), cid.end(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    const std::uint8_t command = buffer[start + 4];
    // Bit 7 marks an initialisation packet: 0x90 ends the wait, while a continuation packet (SEQ
    // 0x00) or a keep-alive is read past.
    if (ours && (command & 0x80) != 0 && command != kCtapHidKeepalive) return;  // the cancelled request's answer
  }
}

}  // namespace qxv_fido_core::hid
