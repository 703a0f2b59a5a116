#pragma once
// A HidConnection driven by the test: each read hands out the next queued report (or error, or nothing),
// and a responder may queue replies whenever an initialisation packet is written. Empty reads advance the
// manual clock by their wait, so deadlines of seconds pass at once.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/clock.h"
#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::testing {

using Packet = std::vector<std::uint8_t>;

struct ReadStep {
  std::optional<Packet> report;      // nothing: the read times out
  std::optional<std::string> error;  // the read fails with this text
};

class FakeConnection : public hid::HidConnection {
 public:
  explicit FakeConnection(std::shared_ptr<corvyn::ManualClock> clock = nullptr) : clock_(std::move(clock)) {}

  std::vector<Packet> writes;
  std::deque<ReadStep> reads;
  std::optional<std::string> write_error;
  // Called with the 64-byte packet of every initialisation packet written; returns reports to queue.
  std::function<std::vector<Packet>(const Packet&)> responder;

  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    if (write_error) return corvyn::make_error(*write_error);
    writes.emplace_back(report.begin(), report.end());
    Packet packet(report.begin() + 1, report.end());
    if (responder && (packet[4] & 0x80)) {
      for (auto& reply : responder(packet)) reads.push_back({std::move(reply), std::nullopt});
    }
    return report.size();
  }

  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override {
    if (reads.empty()) {
      if (clock_) clock_->advance(std::chrono::milliseconds(timeout_ms));
      return std::size_t{0};
    }
    ReadStep step = std::move(reads.front());
    reads.pop_front();
    if (step.error) return corvyn::make_error(*step.error);
    if (!step.report) {
      if (clock_) clock_->advance(std::chrono::milliseconds(timeout_ms));
      return std::size_t{0};
    }
    const std::size_t n = std::min(step.report->size(), buffer.size());
    std::copy_n(step.report->begin(), n, buffer.begin());
    return n;
  }

 private:
  std::shared_ptr<corvyn::ManualClock> clock_;
};

// A 64-byte initialisation packet of a reply: cid, command, BCNT and the first bytes of `payload`.
inline Packet init_packet(const std::array<std::uint8_t, 4>& cid, std::uint8_t command, std::size_t bcnt,
                          std::span<const std::uint8_t> payload) {
  Packet p(64, 0);
  std::copy(cid.begin(), cid.end(), p.begin());
  p[4] = command;
  p[5] = static_cast<std::uint8_t>(bcnt >> 8);
  p[6] = static_cast<std::uint8_t>(bcnt & 0xFF);
  std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 57), p.begin() + 7);
  return p;
}

inline Packet continuation_packet(const std::array<std::uint8_t, 4>& cid, std::uint8_t seq,
                                  std::span<const std::uint8_t> payload) {
  Packet p(64, 0);
  std::copy(cid.begin(), cid.end(), p.begin());
  p[4] = seq;
  std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 59), p.begin() + 5);
  return p;
}

// The packets of a whole reply message.
inline std::vector<Packet> reply_packets(const std::array<std::uint8_t, 4>& cid, std::uint8_t command,
                                         std::span<const std::uint8_t> payload) {
  std::vector<Packet> packets{init_packet(cid, command, payload.size(), payload)};
  std::uint8_t seq = 0;
  for (std::size_t offset = 57; offset < payload.size(); offset += 59) {
    packets.push_back(continuation_packet(cid, seq++, payload.subspan(offset)));
  }
  return packets;
}

}  // namespace qxv_fido_core::testing
