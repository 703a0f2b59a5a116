#include "operations/raw_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "corvyn/clock.h"
#include "corvyn/hex.h"
#include "corvyn/uuid.h"
#include "device/events.h"
#include "hid/ctaphid_cancel.h"
#include "model/cbor_display.h"
#include "model/ctap_status.h"
#include "transport/ctaphid.h"
#include "model/hex_id.h"
#include "transport/open_raw.h"
#include "transport/selection.h"
#include "transport/statics.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::uint8_t kCtaphidPing = 0x81;
constexpr std::uint8_t kCtaphidWink = 0x88;
constexpr std::chrono::milliseconds kInitReplyWait{3000};
constexpr int kReplyPollMs = 100;
constexpr std::uint64_t kDefaultReadBudget = 160;
// An initialisation packet and continuations with SEQ 0x00-0x7F: past this a continuation's SEQ byte would
// have its high bit set and read as the start of a new command.
constexpr std::size_t kMaxPayloadLength = kInitPayload + 128 * kContinuationPayload;  // 7,609 bytes
constexpr std::size_t kInitReplyLength = 17;       // nonce, channel id, versions, capabilities
constexpr std::string_view kInitReplyTimeoutText = "CTAPHID_INIT の応答がタイムアウトしました。";

using hid::HidConnection;

std::string hex(std::span<const std::uint8_t> bytes) { return corvyn::hex_encode(bytes); }

// A report as read: the packet starts after the report id when the platform delivered one.
struct Received {
  Report buffer{};
  std::size_t length = 0;

  std::span<const std::uint8_t> packet() const {
    const std::size_t start = length == hid::kOutputReportSize && buffer[0] == 0 ? 1 : 0;
    return std::span<const std::uint8_t>(buffer).subspan(start, length - start);
  }
};

corvyn::Result<Received> read_report(HidConnection& device, int timeout_ms) {
  Received received;
  auto read = device.read(received.buffer, timeout_ms);
  if (!read) return corvyn::make_error(read.error());
  received.length = std::min(*read, received.buffer.size());
  return received;
}

bool on_channel(std::span<const std::uint8_t> packet, const ChannelId& cid) {
  return packet.size() >= cid.size() && std::equal(cid.begin(), cid.end(), packet.begin());
}

HidPacketDto sent(const char* type, const ChannelId& cid, std::optional<std::uint8_t> cmd,
                  std::optional<std::uint8_t> seq, std::uint64_t payload_len, const Report& report) {
  return {"tx", type, hex(cid), cmd, seq, payload_len, hex(std::span<const std::uint8_t>(report).subspan(1))};
}

HidPacketDto received(const char* type, std::span<const std::uint8_t> packet, std::optional<std::uint8_t> cmd,
                      std::optional<std::uint8_t> seq, std::uint64_t payload_len) {
  return {"rx", type, hex(packet.first(4)), cmd, seq, payload_len, hex(packet)};
}

corvyn::Result<std::unique_ptr<HidConnection>> open_target(const TargetDevice& target) {
  auto backend = hid::shared_hid_backend();
  std::string path = target.path;
  if (path.empty()) {
    auto devices = backend->enumerate();
    if (!devices) return corvyn::make_error(fmt::format("HID API の初期化に失敗しました: {}", devices.error()));
    for (const auto& device : *devices) {
      if (device.usage_page == hid::kFidoUsagePage && device.vendor_id == target.vendor_id &&
          device.product_id == target.product_id) {
        path = device.path;
        break;
      }
    }
  }
  using Opened = corvyn::Result<std::unique_ptr<HidConnection>>;
  auto opened = with_open_retries<std::unique_ptr<HidConnection>>([&]() -> Opened {
    if (path.empty()) return corvyn::make_error("no such device");
    return backend->open(path);
  });
  if (!opened) return corvyn::make_error("セキュリティキーのオープンに失敗しました。");
  return opened;
}

// CTAPHID_INIT on the broadcast channel; answers the channel id the key hands out. Replies for other
// channels are skipped until the wait ends.
corvyn::Result<ChannelId> open_channel(HidConnection& device, std::vector<HidPacketDto>& trace) {
  auto uuid = corvyn::new_uuid_v4();
  if (!uuid) return corvyn::make_error(fmt::format("CTAPHID_INIT の nonce を生成できません: {}", uuid.error()));
  const std::array<std::uint8_t, 8> nonce{(*uuid)[0], (*uuid)[1], (*uuid)[2], (*uuid)[3],
                                          (*uuid)[4], (*uuid)[5], (*uuid)[6], (*uuid)[7]};
  const Report request = ctaphid_build_packets(kBroadcastChannel, kCtaphidInit, nonce).front();
  trace.push_back(sent("init", kBroadcastChannel, kCtaphidInit, std::nullopt, nonce.size(), request));
  if (auto written = device.write(request); !written) {
    return corvyn::make_error(fmt::format("CTAPHID_INIT 送信エラー: {}", written.error()));
  }

  const std::string too_short = "CTAPHID_INIT 応答パケットが短すぎます。";
  auto& clock = corvyn::process_clock();
  const auto deadline = clock.now() + kInitReplyWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
    auto reply = read_report(device, static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (!reply) return corvyn::make_error(fmt::format("CTAPHID_INIT 応答受信エラー: {}", reply.error()));
    if (reply->length == 0) {  // nothing came within the wait
      if (clock.now() >= deadline) return corvyn::make_error(std::string(kInitReplyTimeoutText));
      continue;
    }
    const auto packet = reply->packet();
    if (packet.size() >= 7 && !on_channel(packet, kBroadcastChannel)) {
      if (clock.now() >= deadline) return corvyn::make_error(too_short);
      continue;  // another channel's traffic, never our reply
    }
    const std::size_t bcnt = packet.size() >= 7 ? static_cast<std::size_t>(packet[5] << 8 | packet[6]) : 0;
    if (packet.size() < 7 + kInitReplyLength || bcnt < kInitReplyLength) return corvyn::make_error(too_short);
    if (!std::equal(nonce.begin(), nonce.end(), packet.begin() + 7)) {
      return corvyn::make_error("CTAPHID_INIT の nonce 検証に失敗しました。");
    }
    ChannelId cid{};
    std::copy_n(packet.begin() + 15, cid.size(), cid.begin());
    trace.push_back(received("init_resp", packet, kCtaphidInit, std::nullopt, kInitReplyLength));
    trace.back().cid = hex(cid);
    return cid;
  }
}

// The response before its outcome is known: what was sent and what came back so far.
struct Exchange {
  CtapCommandResponse response;
  Bytes reply;
  // The command byte sent: a CBOR request's reply is read as a status and CBOR, whatever byte the key answers with.
  std::uint8_t sent_command = 0;
  // The command byte of the reply's first packet, which the response reports as its command byte.
  std::optional<std::uint8_t> reply_command;
  corvyn::Clock::time_point started;

  CtapCommandResponse finish() {
    response.cmd_code = reply_command.value_or(sent_command);
    response.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(corvyn::process_clock().now() - started).count());
    response.response_hex = hex(reply);
    response.response_len = reply.size();
    return std::move(response);
  }

  CtapCommandResponse complete() {
    response.success = true;
    if (sent_command == kCtaphidCbor && !reply.empty()) {
      const std::uint8_t status = reply.front();
      response.status_code = status;
      response.status_name = ctap_status_line(status);
      // The status byte alone decides: CBOR that cannot be shown (malformed, claiming more than its bytes,
      // nested past the renderer's limit) only leaves decodedCbor empty; the reply's bytes are still there.
      response.success = status == 0x00;
      if (!response.success) response.error_message = response.status_name;
      if (reply.size() > 1) response.decoded_cbor = decode_cbor_for_display(std::span(reply).subspan(1));
    }
    return finish();
  }

  CtapCommandResponse error_packet(std::uint8_t code) {
    const std::string_view text = ctaphid_error_text(code);
    reply = Bytes{code};
    reply_command.reset();  // an error reply reports the request's command byte
    response.success = false;
    response.status_code = code;
    response.status_name = std::string(text);
    response.error_message = fmt::format("CTAPHID通信エラー: 0x{:02X} - {}", code, text);
    return finish();
  }

  // A reply that cannot be whole: the bytes that came and the trace go back, marked as a failure.
  CtapCommandResponse cut_short(std::string message) {
    response.success = false;
    response.error_message = std::move(message);
    return finish();
  }
};

corvyn::Result<void> send_command(HidConnection& device, const ChannelId& cid, std::uint8_t command,
                                  const Bytes& payload, std::vector<HidPacketDto>& trace) {
  const auto reports = ctaphid_build_packets(cid, command, payload, SeqNumbering::FullByte);
  trace.push_back(sent("command_init", cid, command, std::nullopt, payload.size(), reports.front()));
  if (auto written = device.write(reports.front()); !written) {
    return corvyn::make_error(fmt::format("コマンド初期化パケット送信エラー: {}", written.error()));
  }
  std::size_t offset = std::min(payload.size(), kInitPayload);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const std::uint8_t seq = reports[i][5];
    const std::size_t carried = std::min(payload.size() - offset, kContinuationPayload);
    offset += carried;
    trace.push_back(sent("command_cont", cid, std::nullopt, seq, carried, reports[i]));
    if (auto written = device.write(reports[i]); !written) {
      return corvyn::make_error(fmt::format("継続パケット (seq: {}) 送信エラー: {}", seq, written.error()));
    }
  }
  return {};
}

// Reads the reply within the read budget, reporting keep-alives and recording every packet of our channel.
corvyn::Result<CtapCommandResponse> read_reply(HidConnection& device, const ChannelId& cid, Exchange& exchange,
                                               std::uint64_t budget, const EventSink& sink) {
  auto& trace = exchange.response.packets;
  auto& reply = exchange.reply;
  std::optional<std::size_t> bcnt;  // set once the reply's initialisation packet came
  std::uint8_t expected_seq = 0;
  for (std::uint64_t used = 0; used < budget; ++used) {
    auto read = read_report(device, kReplyPollMs);
    if (!read) {
      hid::cancel_ctaphid_request(device, cid);
      return corvyn::make_error(fmt::format("デバイスからの応答読み取りエラー: {}", read.error()));
    }
    if (read->length < 7) continue;
    const auto packet = read->packet();
    if (packet.size() < 7 || !on_channel(packet, cid)) continue;  // another channel's reply is never ours
    const std::uint8_t command = packet[4];
    if (command == kCtaphidKeepalive || command == kCtaphidError) {
      if (packet.size() < 8) continue;  // no status byte
      const std::uint8_t code = packet[7];
      if (command == kCtaphidError) {
        trace.push_back(received("error", packet, kCtaphidError, std::nullopt, 1));
        return exchange.error_packet(code);
      }
      device::emit_keepalive(sink, code, keepalive_message(code));
      trace.push_back(received("keepalive", packet, kCtaphidKeepalive, std::nullopt, 1));
      continue;
    }
    if (!bcnt) {
      exchange.reply_command = command;
      bcnt = static_cast<std::size_t>(packet[5] << 8 | packet[6]);
      const std::size_t take = std::min(*bcnt, packet.size() - 7);
      reply.insert(reply.end(), packet.begin() + 7, packet.begin() + 7 + static_cast<std::ptrdiff_t>(take));
      trace.push_back(received("response_init", packet, command, std::nullopt, *bcnt));
    } else {
      const std::size_t take = std::min(*bcnt - reply.size(), packet.size() - 5);
      trace.push_back(received("response_cont", packet, std::nullopt, command, take));
      // A lost or repeated packet would shift the payload silently.
      if (command != expected_seq) {
        return exchange.cut_short(fmt::format("継続パケットの順序が不正です (SEQ=0x{:02x})。", command));
      }
      ++expected_seq;
      reply.insert(reply.end(), packet.begin() + 5, packet.begin() + 5 + static_cast<std::ptrdiff_t>(take));
    }
    if (reply.size() >= *bcnt) return exchange.complete();
  }
  // The key may still be working on the command: it is told to stop, so the next command finds it free.
  hid::cancel_ctaphid_request(device, cid);
  if (!bcnt) return corvyn::make_error("キーからの応答がタイムアウトしました。");
  return exchange.cut_short(
      fmt::format("応答の継続パケットが届きませんでした ({} / {} バイト受信)。", reply.size(), *bcnt));
}

}  // namespace

std::uint8_t raw_command_byte(const CtapCommandRequest& request) {
  std::string type = request.command_type;
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (type == "msg") return kCtaphidMsg;
  if (type == "wink") return kCtaphidWink;
  if (type == "ping") return kCtaphidPing;
  if (type == "init") return kCtaphidInit;
  if (type == "raw") return request.cmd_code.value_or(kCtaphidCbor);
  return kCtaphidCbor;
}

std::uint64_t raw_read_budget(std::optional<std::uint64_t> timeout_ms) {
  return timeout_ms ? *timeout_ms / 100 + 10 : kDefaultReadBudget;
}

std::string keepalive_message(std::uint8_t status) {
  if (status == 1) return "処理中 (Processing)...";
  if (status == 2) return "キーのタッチを待機しています (User Presence needed)...";
  return fmt::format("KeepAlive status: 0x{:02X}", status);
}

corvyn::Result<CtapCommandResponse> execute_raw_command(const CtapCommandRequest& request, const EventSink& sink) {
  Exchange exchange;
  exchange.started = corvyn::process_clock().now();
  std::unique_lock lock(HID_LOCK);  // declared before the device: released after it is closed

  auto target = resolve_target_device();
  if (!target) return corvyn::make_error(target.error());
  auto device = open_target(*target);
  if (!device) return corvyn::make_error(device.error());

  auto& response = exchange.response;
  auto cid = open_channel(**device, response.packets);
  if (!cid) return corvyn::make_error(cid.error());
  response.command_type = request.command_type;
  exchange.sent_command = raw_command_byte(request);
  response.cmd_code = exchange.sent_command;
  response.cid = hex(*cid);

  Bytes payload;
  if (const std::string digits = strip_hex_input(request.payload_hex); !digits.empty()) {
    auto decoded = hex_decode_id(digits);
    if (!decoded) return corvyn::make_error(fmt::format("ペイロードの HEX デコードに失敗しました: {}", decoded.error()));
    payload = std::move(*decoded);
  }
  if (payload.size() > kMaxPayloadLength) {
    return corvyn::make_error(fmt::format("ペイロードが長すぎます: {} バイト (最大 {} バイト)", payload.size(),
                                          kMaxPayloadLength));
  }
  if (auto sending = send_command(**device, *cid, exchange.sent_command, payload, response.packets); !sending) {
    return corvyn::make_error(sending.error());
  }
  return read_reply(**device, *cid, exchange, raw_read_budget(request.timeout_ms), sink);
}

}  // namespace qxv_fido_core::fido
