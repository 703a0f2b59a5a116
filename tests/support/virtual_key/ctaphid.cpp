/*
 * Converts between whole CTAPHID messages and fixed-size packets. fragment cuts a payload into one
 * initialisation packet and as many continuation packets as it needs; Assembler does the reverse,
 * with begin called on the first packet and add on those that follow until one returns Complete.
 * Neither side checks packet lengths, so callers must pass full packets.
 */
#include "virtual_key/ctaphid.h"

#include <algorithm>

namespace virtual_key::ctaphid {

std::uint32_t packet_cid(std::span<const std::uint8_t> p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool is_init_packet(std::span<const std::uint8_t> p) { return (p[4] & 0x80) != 0; }

namespace {
void put_cid(Packet& p, std::uint32_t cid) {
  p[0] = static_cast<std::uint8_t>(cid >> 24);
  p[1] = static_cast<std::uint8_t>(cid >> 16);
  p[2] = static_cast<std::uint8_t>(cid >> 8);
  p[3] = static_cast<std::uint8_t>(cid);
}
}  // namespace

std::vector<Packet> fragment(std::uint32_t cid, std::uint8_t command, std::span<const std::uint8_t> payload) {
  std::vector<Packet> packets;
  Packet first(kPacketSize, 0);
  put_cid(first, cid);
  first[4] = static_cast<std::uint8_t>(command | 0x80);
  first[5] = static_cast<std::uint8_t>(payload.size() >> 8);
  first[6] = static_cast<std::uint8_t>(payload.size());
  std::size_t n = std::min(payload.size(), kInitPayload);
  std::copy_n(payload.begin(), n, first.begin() + 7);
  packets.push_back(std::move(first));
  std::uint8_t seq = 0;
  // A payload of 100 bytes puts 57 in the first packet and the other 43 here, in one continuation
  // packet with SEQ 0. An empty payload skips the loop, leaving a single packet.
  for (std::size_t off = n; off < payload.size(); off += kContPayload) {
    Packet cont(kPacketSize, 0);
    put_cid(cont, cid);
    cont[4] = seq;
    seq = static_cast<std::uint8_t>((seq + 1) & 0x7F);
    std::size_t m = std::min(payload.size() - off, kContPayload);
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(off), m, cont.begin() + 5);
    packets.push_back(std::move(cont));
  }
  return packets;
}

// Every field is reset, so one object can be reused for a new message.
Assembler::Status Assembler::begin(std::span<const std::uint8_t> p) {
  cid_ = packet_cid(p);
  command_ = p[4] & 0x7F;
  expected_ = (std::size_t{p[5]} << 8) | p[6];
  next_seq_ = 0;
  payload_.assign(p.begin() + 7, p.begin() + 7 + static_cast<std::ptrdiff_t>(std::min(expected_, kInitPayload)));
  return payload_.size() >= expected_ ? Status::Complete : Status::Incomplete;
}

Assembler::Status Assembler::add(std::span<const std::uint8_t> p) {
  // A wrong number leaves the collected state untouched.
  if (p[4] != next_seq_) return Status::BadSequence;
  next_seq_ = static_cast<std::uint8_t>(next_seq_ + 1);
  // Limiting the copy to the bytes still missing keeps the zero padding of the last packet out of
  // the payload.
  std::size_t m = std::min(expected_ - payload_.size(), kContPayload);
  payload_.insert(payload_.end(), p.begin() + 5, p.begin() + 5 + static_cast<std::ptrdiff_t>(m));
  return payload_.size() >= expected_ ? Status::Complete : Status::Incomplete;
}

}  // namespace virtual_key::ctaphid
