/*
 * Plays the host side of CTAPHID over a HID connection. A call to init obtains a channel id, which
 * transact and ctap then use; ctap adds the CTAP2 layer of command byte, CBOR body and status on
 * top of transact. Sending goes through fragment and write_packet, receiving through read_packet
 * and an Assembler. Transport failures and malformed replies come back as error results, while a
 * CTAP status other than success is an ordinary result.
 */
#include "virtual_key/ctaphid_test_client.h"

#include <chrono>

#include "virtual_key/crypto.h"

namespace virtual_key {

corvyn::Result<CtaphidTestClient::InitReply> CtaphidTestClient::init() {
  Bytes nonce = random_bytes(8);
  if (auto sent = send(ctaphid::kBroadcastCid, ctaphid::kInit, nonce); !sent) return corvyn::make_error(sent.error());
  auto reply = receive(ctaphid::kBroadcastCid);
  if (!reply) return corvyn::make_error(reply.error());
  if (reply->command != ctaphid::kInit) return corvyn::make_error("INIT answered with another command");
  InitReply out;
  out.length = reply->payload.size();
  // The fields read below end at offset 16: nonce in bytes 0 to 7, channel id in 8 to 11 and
  // capabilities in 16, so 17 bytes is the minimum.
  if (reply->payload.size() < 17) return corvyn::make_error("INIT reply too short");
  out.nonce.assign(reply->payload.begin(), reply->payload.begin() + 8);
  // Replies on the broadcast channel reach every client, and the echoed nonce shows that this one
  // answers our request.
  if (out.nonce != nonce) return corvyn::make_error("INIT nonce differs");
  const Bytes& p = reply->payload;
  out.cid = (std::uint32_t{p[8]} << 24) | (std::uint32_t{p[9]} << 16) | (std::uint32_t{p[10]} << 8) | p[11];
  out.capabilities = p[16];
  // The channel is adopted only after all checks, so a failed init keeps the previous one.
  cid_ = out.cid;
  return out;
}

corvyn::Result<void> CtaphidTestClient::write_packet(std::span<const std::uint8_t> packet) {
  Bytes report(qxv_fido_core::hid::kOutputReportSize, 0);
  // The first byte of the report is the report id, 0 here, and the packet follows it. Reads have
  // no such byte.
  std::copy(packet.begin(), packet.end(), report.begin() + 1);
  auto written = connection_->write(report);
  if (!written) return corvyn::make_error(written.error());
  return {};
}

corvyn::Result<void> CtaphidTestClient::send(std::uint32_t cid, std::uint8_t command,
                                             std::span<const std::uint8_t> payload) {
  for (const auto& packet : ctaphid::fragment(cid, command, payload))
    if (auto w = write_packet(packet); !w) return w;
  return {};
}

corvyn::Result<std::optional<ctaphid::Packet>> CtaphidTestClient::read_packet(int timeout_ms) {
  ctaphid::Packet packet(ctaphid::kPacketSize, 0);
  auto n = connection_->read(packet, timeout_ms);
  if (!n) return corvyn::make_error(n.error());
  // Zero bytes read means the time ran out, which is not an error at this level.
  if (*n == 0) return std::optional<ctaphid::Packet>();
  return std::optional<ctaphid::Packet>(std::move(packet));
}

corvyn::Result<CtaphidTestClient::Reply> CtaphidTestClient::receive(std::uint32_t cid, int timeout_ms) {
  // A fixed deadline covers the whole message, so keep-alives and packets of other channels use up
  // the time instead of extending it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Reply reply;
  reply.cid = cid;
  std::optional<ctaphid::Assembler> assembler;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return corvyn::make_error("timed out waiting for the reply");
    auto packet = read_packet(static_cast<int>(left.count()));
    if (!packet) return corvyn::make_error(packet.error());
    if (!*packet) continue;
    const auto& p = **packet;
    if (ctaphid::packet_cid(p) != cid) continue;
    if (ctaphid::is_init_packet(p)) {
      if ((p[4] & 0x7F) == ctaphid::kKeepalive) {
        ++reply.keepalives;
        reply.keepalive_statuses.push_back(p[7]);
        continue;
      }
      // A second initialisation packet on this channel drops a partly received message and starts
      // over. Continuation packets that arrive before any start are ignored.
      assembler.emplace();
      if (assembler->begin(p) == ctaphid::Assembler::Status::Complete) break;
    } else if (assembler) {
      auto st = assembler->add(p);
      if (st == ctaphid::Assembler::Status::BadSequence) return corvyn::make_error("bad sequence in reply");
      if (st == ctaphid::Assembler::Status::Complete) break;
    }
  }
  // The loop is left by break only after begin has run, so the assembler holds a value here.
  reply.command = assembler->command();
  reply.payload = assembler->payload();
  return reply;
}

corvyn::Result<CtaphidTestClient::Reply> CtaphidTestClient::transact(std::uint8_t command,
                                                                     std::span<const std::uint8_t> payload,
                                                                     int timeout_ms) {
  // Without a successful init before it, this sends on channel 0.
  if (auto s = send(cid_, command, payload); !s) return corvyn::make_error(s.error());
  return receive(cid_, timeout_ms);
}

corvyn::Result<CtaphidTestClient::CtapResult> CtaphidTestClient::ctap(std::uint8_t command,
                                                                      const std::optional<Cbor>& params,
                                                                      int timeout_ms) {
  Bytes payload{command};
  if (params) {
    Bytes body = params->encode();
    payload.insert(payload.end(), body.begin(), body.end());
  }
  auto reply = transact(ctaphid::kCbor, payload, timeout_ms);
  if (!reply) return corvyn::make_error(reply.error());
  // A CTAPHID error lands here: command 0x3F with code 0x06 reads "reply command 63 code 6".
  if (reply->command != ctaphid::kCbor)
    return corvyn::make_error("reply command " + std::to_string(reply->command) +
                              (reply->payload.empty() ? "" : " code " + std::to_string(reply->payload[0])));
  if (reply->payload.empty()) return corvyn::make_error("empty CBOR reply");
  CtapResult result;
  result.status = reply->payload[0];
  result.keepalives = reply->keepalives;
  // A reply of one byte is a bare status, and the body keeps its default value.
  if (reply->payload.size() > 1) {
    auto body = decode_cbor(std::span(reply->payload).subspan(1));
    if (!body) return corvyn::make_error(body.error());
    result.body = std::move(*body);
  }
  return result;
}

// The time-out starts again for each packet, so this returns after the first quiet period of that
// length. A read error ends it too, and the packets collected so far are still returned.
std::vector<ctaphid::Packet> CtaphidTestClient::drain(int timeout_ms) {
  std::vector<ctaphid::Packet> packets;
  while (true) {
    auto p = read_packet(timeout_ms);
    if (!p || !*p) return packets;
    packets.push_back(std::move(**p));
  }
}

}  // namespace virtual_key
