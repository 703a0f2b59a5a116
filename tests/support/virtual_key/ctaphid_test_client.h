#pragma once
// A minimal CTAPHID host for tests: writes packets to a HidConnection and reassembles replies, so tests can
// talk to a virtual key packet by packet (and see keep-alives, errors and foreign-channel traffic).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "virtual_key/cbor.h"
#include "virtual_key/ctaphid.h"

namespace virtual_key {

class CtaphidTestClient {
 public:
  struct Reply {
    std::uint32_t cid = 0;
    std::uint8_t command = 0;  // without the 0x80 bit
    Bytes payload;
    int keepalives = 0;
    std::vector<std::uint8_t> keepalive_statuses;
  };
  struct InitReply {
    Bytes nonce;
    std::uint32_t cid = 0;
    std::uint8_t capabilities = 0;
    std::size_t length = 0;
  };

  explicit CtaphidTestClient(std::unique_ptr<qxv_fido_core::hid::HidConnection> connection)
      : connection_(std::move(connection)) {}

  // Allocates a channel (INIT on the broadcast channel) and makes it the client's channel.
  corvyn::Result<InitReply> init();
  std::uint32_t cid() const { return cid_; }

  corvyn::Result<void> write_packet(std::span<const std::uint8_t> packet);
  corvyn::Result<void> send(std::uint32_t cid, std::uint8_t command, std::span<const std::uint8_t> payload);
  // One raw packet, or nullopt after `timeout_ms`.
  corvyn::Result<std::optional<ctaphid::Packet>> read_packet(int timeout_ms);
  // The next whole message on `cid` (keep-alives counted, other channels skipped); error on time-out.
  corvyn::Result<Reply> receive(std::uint32_t cid, int timeout_ms = 3000);
  corvyn::Result<Reply> transact(std::uint8_t command, std::span<const std::uint8_t> payload, int timeout_ms = 3000);
  // A CTAP2 command over CTAPHID_CBOR: the status byte and the decoded body (null when none).
  struct CtapResult {
    std::uint8_t status = 0;
    Cbor body;
    int keepalives = 0;
  };
  corvyn::Result<CtapResult> ctap(std::uint8_t command, const std::optional<Cbor>& params = std::nullopt,
                                  int timeout_ms = 3000);
  // Reads and discards every packet that arrives within `timeout_ms`; returns them.
  std::vector<ctaphid::Packet> drain(int timeout_ms);

 private:
  std::unique_ptr<qxv_fido_core::hid::HidConnection> connection_;
  std::uint32_t cid_ = 0;
};

}  // namespace virtual_key
