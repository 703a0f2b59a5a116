#pragma once
// CTAPHID framing: 64-byte packets, an initialisation packet (CID, CMD|0x80, BCNT) followed by continuation
// packets (CID, SEQ 0..0x7F).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "virtual_key/cbor.h"

namespace virtual_key::ctaphid {

inline constexpr std::size_t kPacketSize = 64;
inline constexpr std::size_t kInitPayload = kPacketSize - 7;  // 57
inline constexpr std::size_t kContPayload = kPacketSize - 5;  // 59
inline constexpr std::size_t kMaxMessage = kInitPayload + 128 * kContPayload;  // 7609
inline constexpr std::uint32_t kBroadcastCid = 0xFFFFFFFF;

enum Command : std::uint8_t {
  kPing = 0x01,
  kMsg = 0x03,
  kLock = 0x04,
  kInit = 0x06,
  kWink = 0x08,
  kCbor = 0x10,
  kCancel = 0x11,
  kKeepalive = 0x3B,
  kError = 0x3F,
};

enum ErrorCode : std::uint8_t {
  kErrInvalidCmd = 0x01,
  kErrInvalidPar = 0x02,
  kErrInvalidLen = 0x03,
  kErrInvalidSeq = 0x04,
  kErrMsgTimeout = 0x05,
  kErrChannelBusy = 0x06,
  kErrLockRequired = 0x0A,
  kErrInvalidChannel = 0x0B,
  kErrOther = 0x7F,
};

enum Capability : std::uint8_t { kCapWink = 0x01, kCapCbor = 0x04, kCapNmsg = 0x08 };
enum KeepaliveStatus : std::uint8_t { kStatusProcessing = 1, kStatusUpNeeded = 2 };

using Packet = std::vector<std::uint8_t>;  // always kPacketSize bytes

std::uint32_t packet_cid(std::span<const std::uint8_t> packet);
bool is_init_packet(std::span<const std::uint8_t> packet);

// Splits a message into packets (SEQ wraps after 0x7F, as a sender of an over-long message would do).
std::vector<Packet> fragment(std::uint32_t cid, std::uint8_t command, std::span<const std::uint8_t> payload);

// Reassembles one message from its packets.
class Assembler {
 public:
  enum class Status { Incomplete, Complete, BadSequence };
  // Starts from an initialisation packet.
  Status begin(std::span<const std::uint8_t> packet);
  Status add(std::span<const std::uint8_t> packet);
  std::uint8_t command() const { return command_; }
  std::uint32_t cid() const { return cid_; }
  std::size_t expected() const { return expected_; }
  const Bytes& payload() const { return payload_; }

 private:
  std::uint32_t cid_ = 0;
  std::uint8_t command_ = 0;
  std::size_t expected_ = 0;
  std::uint8_t next_seq_ = 0;
  Bytes payload_;
};

}  // namespace virtual_key::ctaphid
