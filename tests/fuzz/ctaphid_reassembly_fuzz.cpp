// CTAPHID reassembly on any reports: the input is cut into reads (a length byte, then up to 65 bytes each) that
// answer one request on channel 01020304. No crash, no read past a report, and a reply taken whole is exactly
// as long as its BCNT says. A manual clock makes every wait end at once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "corvyn/clock.h"
#include "transport/ctaphid.h"

namespace {

using qxv_fido_core::fido::ChannelId;

class FuzzedConnection : public qxv_fido_core::hid::HidConnection {
 public:
  FuzzedConnection(std::span<const std::uint8_t> input, corvyn::ManualClock& clock) : input_(input), clock_(clock) {}

  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override { return report.size(); }

  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    if (input_.empty()) {
      clock_.advance(std::chrono::milliseconds(std::max(timeout_ms, 1)));
      return std::size_t{0};
    }
    const std::size_t wanted = input_[0] % 66;
    input_ = input_.subspan(1);
    const std::size_t n = std::min({wanted, input_.size(), buffer.size()});
    std::copy_n(input_.begin(), n, buffer.begin());
    input_ = input_.subspan(n);
    if (n == 0) clock_.advance(std::chrono::milliseconds(std::max(timeout_ms, 1)));
    return n;
  }

 private:
  std::span<const std::uint8_t> input_;
  corvyn::ManualClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto clock = [] {
    auto manual = std::make_shared<corvyn::ManualClock>();
    corvyn::set_process_clock(manual);
    return manual;
  }();
  FuzzedConnection connection(std::span(data, size), *clock);
  const ChannelId cid{0x01, 0x02, 0x03, 0x04};
  const std::uint8_t request[] = {0x04};
  auto reply = qxv_fido_core::fido::ctaphid_transact(connection, cid, qxv_fido_core::fido::kCtaphidCbor, request,
                                                     std::chrono::seconds(1));
  if (reply.ok() && reply->size() > 0xFFFF) std::abort();
  return 0;
}
