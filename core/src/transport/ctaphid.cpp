/*
 * Splits a message into HID reports, writes them and reassembles the reply from the reports that
 * carry the same channel id. ctaphid_transact does one such exchange, and cancels the request if
 * the key may still be working on it. ctaphid_init must come first on a new RawKeyChannel: it
 * talks on the broadcast channel and stores the channel id that the RawKeyChannel overload then
 * uses.
 */
#include "transport/ctaphid.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "corvyn/clock.h"
#include "corvyn/uuid.h"
#include "hid/ctaphid_cancel.h"

namespace qxv_fido_core::fido {
namespace {

// Short reads bring the loop in read_reply back to its deadline check even when the key stays
// silent.
constexpr int kFirstPacketPollMs = 100;
constexpr std::chrono::milliseconds kContinuationWait{1000};

int remaining_ms(corvyn::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - corvyn::process_clock().now());
  // A deadline that has passed gives 0, never a negative wait.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kContinuationWait.count()));
}

const std::string kShortPacketText = "受信パケットが短すぎます。";

// Reads the continuation packets of a reply until `bcnt` bytes are collected.
corvyn::Result<void> read_continuations(hid::HidConnection& device, const ChannelId& cid, std::size_t bcnt,
                                        Bytes& payload) {
  std::uint8_t expected_seq = 0;
  while (payload.size() < bcnt) {
    // Set anew for each packet, but not for reports of other channels, which use up the same
    // second.
    const auto deadline = corvyn::process_clock().now() + kContinuationWait;
    std::optional<std::size_t> start;
    Report buffer{};
    std::size_t n = 0;
    while (!start) {
      buffer.fill(0);
      auto read = device.read(buffer, remaining_ms(deadline));
      if (!read) return corvyn::make_error(fmt::format("継続パケット受信失敗: {}", read.error()));
      n = std::min(*read, buffer.size());
      if (n == 0) return corvyn::make_error("継続パケットの受信がタイムアウトしました。");
      start = ctaphid_packet_start(buffer, n, cid);  // another channel's report: not ours, read on
      if (!start && corvyn::process_clock().now() >= deadline) {
        return corvyn::make_error("継続パケットの受信がタイムアウトしました。");
      }
    }
    // Four channel bytes and SEQ precede the data, so it begins at 5, or at 6 when the report id
    // was read too.
    const std::size_t header = *start + 5;
    if (n < header) return corvyn::make_error(kShortPacketText);
    const std::uint8_t seq = buffer[*start + 4];
    // The high bit marks a command byte, so this is the start of another message instead of a
    // continuation.
    if (seq & 0x80) return corvyn::make_error(fmt::format("予期せぬ CTAPHID コマンドを受信しました: 0x{:02x}", seq));
    // A lost or repeated packet would otherwise shift the payload silently.
    if (seq != expected_seq) {
      return corvyn::make_error(fmt::format("継続パケットの順序が不正です (SEQ=0x{:02x})。", seq));
    }
    expected_seq = static_cast<std::uint8_t>((expected_seq + 1) & 0x7F);
    // The last packet is padded and only the missing bytes count: for a 100-byte reply the first
    // packet gives 57 and this one 43.
    const std::size_t take = std::min(bcnt - payload.size(), kContinuationPayload);
    if (n - header < take) return corvyn::make_error(kShortPacketText);
    payload.insert(payload.end(), buffer.begin() + static_cast<std::ptrdiff_t>(header),
                   buffer.begin() + static_cast<std::ptrdiff_t>(header + take));
  }
  return {};
}

}  // namespace

std::optional<std::size_t> ctaphid_packet_start(const Report& buffer, std::size_t n, const ChannelId& cid) {
  // Without a report id the channel id starts at 0 and 4 bytes are enough; with one it starts at 1
  // and 5 are needed.
  if (n >= 4 && std::equal(cid.begin(), cid.end(), buffer.begin())) return 0;
  if (n >= 5 && std::equal(cid.begin(), cid.end(), buffer.begin() + 1)) return 1;
  return std::nullopt;
}

std::vector<Report> ctaphid_build_packets(const ChannelId& cid, std::uint8_t command,
                                          std::span<const std::uint8_t> data, SeqNumbering numbering) {
  std::vector<Report> reports;
  // Byte 0 stays 0 as the report id; channel, command and length fill bytes 1 to 7 and data starts
  // at 8. A 300-byte message has length bytes 0x01 0x2C and takes six reports: 57 bytes, four
  // times 59, then 7.
  Report first{};
  std::copy(cid.begin(), cid.end(), first.begin() + 1);
  first[5] = command;
  first[6] = static_cast<std::uint8_t>((data.size() >> 8) & 0xFF);
  first[7] = static_cast<std::uint8_t>(data.size() & 0xFF);
  const std::size_t head = std::min(data.size(), kInitPayload);
  std::copy_n(data.begin(), head, first.begin() + 8);
  reports.push_back(first);
  std::uint8_t seq = 0;
  for (std::size_t offset = head; offset < data.size(); offset += kContinuationPayload) {
    Report next{};
    std::copy(cid.begin(), cid.end(), next.begin() + 1);
    next[5] = seq;
    const std::size_t take = std::min(data.size() - offset, kContinuationPayload);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), take, next.begin() + 6);
    reports.push_back(next);
    // After 0x7F, Wrap goes on with 0 and FullByte with 0x80.
    seq = static_cast<std::uint8_t>(numbering == SeqNumbering::Wrap ? (seq + 1) & 0x7F : seq + 1);
  }
  return reports;
}

namespace {

// The reply to the request just sent. `gave_up` is set when the key may still be working on the request
// (time-out, a reply whose continuations never came, a failed read), as opposed to a key that answered.
corvyn::Result<Bytes> read_reply(hid::HidConnection& device, const ChannelId& cid, std::uint8_t command,
                                 std::chrono::seconds timeout, bool& gave_up) {
  auto& clock = corvyn::process_clock();
  const auto deadline = clock.now() + timeout;
  // Starts as true so that the early returns below count as giving up; it is cleared once a packet
  // other than a keep-alive arrives on our channel.
  gave_up = true;
  for (;;) {
    if (clock.now() >= deadline) return corvyn::make_error(std::string(kReplyTimeoutText));
    Report buffer{};
    auto read = device.read(buffer, kFirstPacketPollMs);
    if (!read) return corvyn::make_error(fmt::format("パケット受信失敗: {}", read.error()));
    const std::size_t n = std::min(*read, buffer.size());
    if (n == 0) continue;
    const auto start = ctaphid_packet_start(buffer, n, cid);
    if (!start) continue;  // a reply to another channel: never ours
    const std::size_t header = *start + 7;
    if (n < header) return corvyn::make_error(kShortPacketText);
    const std::uint8_t received = buffer[*start + 4];
    if (received == kCtaphidKeepalive) continue;  // the deadline is not extended
    gave_up = false;
    if (received == kCtaphidError) {
      // An error packet cut off before its code is reported as 0x00.
      return corvyn::make_error(fmt::format("CTAPHID 通信エラー: 0x{:02x}", n > header ? buffer[header] : 0));
    }
    if (received != command) {
      return corvyn::make_error(fmt::format("予期せぬ CTAPHID コマンドを受信しました: 0x{:02x}", received));
    }
    const std::size_t bcnt = static_cast<std::size_t>(buffer[*start + 5]) << 8 | buffer[*start + 6];
    const std::size_t take = std::min(bcnt, kInitPayload);
    if (n - header < take) return corvyn::make_error(kShortPacketText);
    Bytes payload(buffer.begin() + static_cast<std::ptrdiff_t>(header),
                  buffer.begin() + static_cast<std::ptrdiff_t>(header + take));
    // The length field has two bytes, so a key can make this reserve at most 65535 bytes.
    payload.reserve(bcnt);
    if (auto rest = read_continuations(device, cid, bcnt, payload); !rest) {
      // The key had begun to answer but the message was not completed, so the request counts as
      // abandoned again and the caller cancels it.
      gave_up = true;
      return corvyn::make_error(rest.error());
    }
    return payload;
  }
}

}  // namespace

corvyn::Result<Bytes> ctaphid_transact(hid::HidConnection& device, const ChannelId& cid, std::uint8_t command,
                                       std::span<const std::uint8_t> data, std::chrono::seconds timeout) {
  for (const auto& report : ctaphid_build_packets(cid, command, data)) {
    auto written = device.write(report);
    if (!written) return corvyn::make_error(fmt::format("パケット送信失敗: {}", written.error()));
  }
  bool gave_up = false;
  auto reply = read_reply(device, cid, command, timeout, gave_up);
  // A key left working on the request would refuse the next one as busy.
  if (!reply && gave_up && cid != kBroadcastChannel) hid::cancel_ctaphid_request(device, cid);
  return reply;
}

corvyn::Result<Bytes> ctaphid_transact(RawKeyChannel& channel, std::uint8_t command,
                                       std::span<const std::uint8_t> data, std::chrono::seconds timeout) {
  return ctaphid_transact(*channel.device, channel.cid, command, data, timeout);
}

corvyn::Result<void> ctaphid_init(RawKeyChannel& channel) {
  auto uuid = corvyn::new_uuid_v4();
  if (!uuid) return corvyn::make_error(fmt::format("CTAPHID_INIT の nonce を生成できません: {}", uuid.error()));
  const std::array<std::uint8_t, 8> nonce{(*uuid)[0], (*uuid)[1], (*uuid)[2], (*uuid)[3],
                                          (*uuid)[4], (*uuid)[5], (*uuid)[6], (*uuid)[7]};
  auto reply = ctaphid_transact(*channel.device, kBroadcastChannel, kCtaphidInit, nonce, std::chrono::seconds(5));
  if (!reply) return corvyn::make_error(reply.error());
  const Bytes& r = *reply;
  // 17 bytes: nonce 8, channel id 4, protocol version 1, device version 3, capabilities 1.
  if (r.size() < 17) return corvyn::make_error("CTAPHID_INIT の応答が短すぎます。");
  // Replies to other programs' INIT requests arrive on the broadcast channel too, so the channel
  // id proves nothing here; only the echoed nonce shows that this one is ours.
  if (!std::equal(nonce.begin(), nonce.end(), r.begin())) {
    return corvyn::make_error("CTAPHID_INIT の nonce 検証に失敗しました。");
  }
  // `channel` is written only after all checks have passed, so a failed INIT leaves its previous
  // values in place.
  std::copy_n(r.begin() + 8, 4, channel.cid.begin());
  channel.protocol_version = r[12];
  channel.device_version = fmt::format("{}.{}.{}", r[13], r[14], r[15]);
  channel.capabilities = r[16];
  return {};
}

}  // namespace qxv_fido_core::fido
