#pragma once
// A HidConnection that answers from a script of recorded CTAPHID replies, for driving libfido2 through the
// bridge without a key. Each initialisation packet the host writes releases the next reply of the script; an
// INIT reply gets the host's nonce, every other reply the host's channel id, as a live key would answer.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::hid::scripted {

using Packet = std::vector<std::uint8_t>;
using Reply = std::vector<Packet>;

// The 64-byte reports of one sequence of tests/data/ctaphid/libfido2-wiredata.json.
Reply wiredata_reply(const std::string& name);

// What the host did, kept after the connection is handed to the bridge.
struct ConnectionLog {
  std::vector<Packet> writes;     // every output report as written (report id first)
  std::vector<int> read_waits;    // the wait in ms of every read
  bool closed = false;
};

struct ConnectionScript {
  std::deque<Reply> replies;
  // With nothing left to answer: a KEEPALIVE (processing) after `idle_keepalive_ms` instead of silence.
  bool idle_keepalive = false;
  int idle_keepalive_ms = 10;
};

class ScriptedConnection : public HidConnection {
 public:
  ScriptedConnection(ConnectionScript script, std::shared_ptr<ConnectionLog> log);
  ~ScriptedConnection() override;

  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override;
  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override;

 private:
  ConnectionScript script_;
  std::shared_ptr<ConnectionLog> log_;
  std::deque<Packet> ready_;
  std::uint8_t host_cid_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
};

}  // namespace qxv_fido_core::hid::scripted
