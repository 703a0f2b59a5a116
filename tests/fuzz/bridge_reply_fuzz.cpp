// The libfido2 bridge on any reply: a key answers CTAPHID_INIT properly, then every report libfido2 reads is cut
// from the input (a length byte, then up to 64 bytes, carrying the host's channel id) while it reads getInfo.
// No crash and no allocation over the fuzzer's limit, whatever the bridge lets through to libfido2 and libcbor.
#include <fido.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "hid/fido_bridge.h"

namespace {

class FuzzedKey : public qxv_fido_core::hid::HidConnection {
 public:
  explicit FuzzedKey(std::span<const std::uint8_t> input) : input_(input) {}

  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    if (report.size() >= 16 && report[5] == 0x86) {  // CTAPHID_INIT: answer with channel 01020304
      std::vector<std::uint8_t> reply(64, 0);
      std::copy_n(report.begin() + 1, 4, reply.begin());
      reply[4] = 0x86;
      reply[6] = 17;
      std::copy_n(report.begin() + 8, 8, reply.begin() + 7);
      const std::uint8_t tail[] = {1, 2, 3, 4, 2, 1, 0, 0, 0x05};
      std::copy(std::begin(tail), std::end(tail), reply.begin() + 15);
      pending_init_ = reply;
    }
    return report.size();
  }

  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int) override {
    if (!pending_init_.empty()) {
      std::copy(pending_init_.begin(), pending_init_.end(), buffer.begin());
      pending_init_.clear();
      return std::size_t{64};
    }
    if (input_.empty()) return corvyn::make_error("the key is gone");  // ends every wait at once
    const std::size_t wanted = std::min<std::size_t>(input_[0], 60);
    input_ = input_.subspan(1);
    const std::size_t n = std::min(wanted, input_.size());
    std::vector<std::uint8_t> packet(64, 0);
    const std::uint8_t cid[] = {1, 2, 3, 4};
    std::copy(std::begin(cid), std::end(cid), packet.begin());
    std::copy_n(input_.begin(), n, packet.begin() + 4);
    input_ = input_.subspan(n);
    std::copy(packet.begin(), packet.end(), buffer.begin());
    return std::size_t{64};
  }

 private:
  std::span<const std::uint8_t> input_;
  std::vector<std::uint8_t> pending_init_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxv_fido_core::hid::FidoBridgeOptions options;
  options.open_timeout_ms = 50;
  options.timeout_ms = 50;
  auto device = qxv_fido_core::hid::open_fido_bridge(std::make_unique<FuzzedKey>(std::span(data, size)), options);
  if (!device.ok()) return 0;
  fido_cbor_info_t* info = fido_cbor_info_new();
  fido_dev_get_cbor_info(device->get(), info);
  fido_cbor_info_free(&info);
  return 0;
}
