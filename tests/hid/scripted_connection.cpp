/*
 * Plays a key from a script: a request's first packet releases one recorded reply into a queue,
 * and reads take packets from that queue one at a time. Continuation packets and cancels are
 * logged but release nothing, so a request of several packets uses up one reply. Writes, read
 * waits and the closing go to a log shared with the test, which must not be null.
 */
#include "scripted_connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "corvyn/json.h"

namespace qxv_fido_core::hid::scripted {
namespace {

constexpr std::uint8_t kCtapHidInit = 0x86;
constexpr std::uint8_t kCtapHidKeepalive = 0xBB;
constexpr std::uint8_t kCtapHidCancel = 0x91;

Packet from_hex(const std::string& hex) {
  Packet bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

Reply wiredata_reply(const std::string& name) {
  // Parsed once, on the first call; a later call only looks up its sequence by name.
  static const corvyn::Json wiredata = [] {
    std::ifstream in(std::string(CORVYN_TEST_DATA_DIR) + "/ctaphid/libfido2-wiredata.json");
    if (!in) throw std::runtime_error("libfido2-wiredata.json not found");
    return corvyn::Json::parse(in);
  }();
  Reply reply;
  for (const auto& frame : wiredata.at("sequences").at(name).at("frames")) {
    reply.push_back(from_hex(frame.get<std::string>()));
  }
  return reply;
}

ScriptedConnection::ScriptedConnection(ConnectionScript script, std::shared_ptr<ConnectionLog> log)
    : script_(std::move(script)), log_(std::move(log)) {}

ScriptedConnection::~ScriptedConnection() { log_->closed = true; }

corvyn::Result<std::size_t> ScriptedConnection::write(std::span<const std::uint8_t> report) {
  log_->writes.emplace_back(report.begin(), report.end());
  // Report id, then the packet: an initialisation packet has bit 7 of its command byte set.
  if (report.size() < 16 || (report[5] & 0x80) == 0) return report.size();
  if (report[5] == kCtapHidCancel) return report.size();  // answered by the request it stops
  // Kept beyond this call, because keep-alives made later in `read` must carry the same channel
  // id.
  std::memcpy(host_cid_, &report[1], 4);
  if (script_.replies.empty()) return report.size();
  Reply reply = std::move(script_.replies.front());
  script_.replies.pop_front();
  for (Packet& packet : reply) {
    if (packet[4] == kCtapHidInit) {
      // The 8 nonce bytes move from index 8 to index 7 because a report has the report id in front
      // and a reply packet does not. The length check above guarantees that bytes 8 to 15 exist.
      std::copy(report.begin() + 8, report.begin() + 16, packet.begin() + 7);  // echo the nonce
    } else {
      std::copy(host_cid_, host_cid_ + 4, packet.begin());
    }
    ready_.push_back(std::move(packet));
  }
  return report.size();
}

corvyn::Result<std::size_t> ScriptedConnection::read(std::span<std::uint8_t> buffer, int timeout_ms) {
  log_->read_waits.push_back(timeout_ms);
  if (ready_.empty()) {
    if (!script_.idle_keepalive) {
      // Silence takes the full wait and then gives 0 bytes, as a time-out does. A negative wait is
      // treated as zero, so it returns at once instead of blocking.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout_ms, 0)));
      return std::size_t{0};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.idle_keepalive_ms));
    Packet keepalive(kReportSize, 0);
    std::copy(host_cid_, host_cid_ + 4, keepalive.begin());
    keepalive[4] = kCtapHidKeepalive;
    // The low byte of the length: one status byte follows.
    keepalive[6] = 1;
    keepalive[7] = 1;  // processing
    ready_.push_back(std::move(keepalive));
  }
  Packet packet = std::move(ready_.front());
  ready_.pop_front();
  // A buffer shorter than the packet gets only its beginning; the rest is dropped, not kept for
  // the next read.
  const std::size_t count = std::min(buffer.size(), packet.size());
  std::copy_n(packet.begin(), count, buffer.begin());
  return count;
}

}  // namespace qxv_fido_core::hid::scripted
