#pragma once
// CTAPHID framing over a HID connection: one message (channel, command, payload) out as 65-byte reports,
// the reply message back. Replies on another channel are skipped, never taken for ours; every report is
// read into a zeroed buffer and only the bytes read are used.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvyn/result.h"
#include "transport/raw_key_channel.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

inline constexpr std::uint8_t kCtaphidMsg = 0x83;
inline constexpr std::uint8_t kCtaphidInit = 0x86;
inline constexpr std::uint8_t kCtaphidCbor = 0x90;
inline constexpr std::uint8_t kCtaphidKeepalive = 0xBB;
inline constexpr std::uint8_t kCtaphidError = 0xBF;

// ctaphid_transact's failure when no reply began before its deadline (keep-alives only, or silence); a reply
// that began and then stalled fails with a text of its own.
inline constexpr std::string_view kReplyTimeoutText = "応答がタイムアウトしました。";

// Payload bytes an initialisation packet and a continuation packet carry.
inline constexpr std::size_t kInitPayload = 57;
inline constexpr std::size_t kContinuationPayload = 59;

using Report = std::array<std::uint8_t, hid::kOutputReportSize>;

// How continuation packets number themselves past SEQ 0x7F (messages over 7609 bytes): wrapping to 0, or
// counting on through the whole byte as the raw command sends them.
enum class SeqNumbering { Wrap, FullByte };

// The reports of one message: report id 0, then the initialisation packet and its continuations
// (SEQ from 0), each zero-padded. BCNT carries the low 16 bits of the length: callers keep data shorter.
std::vector<Report> ctaphid_build_packets(const ChannelId& cid, std::uint8_t command,
                                          std::span<const std::uint8_t> data,
                                          SeqNumbering numbering = SeqNumbering::Wrap);

// Where the packet starts in the `n` bytes read (with or without the report-id byte), or nothing when the
// report carries another channel id or is too short to carry one: such a report is never ours.
std::optional<std::size_t> ctaphid_packet_start(const Report& buffer, std::size_t n, const ChannelId& cid);

// Sends one message on `cid` and returns the payload of the reply. Keep-alives are dropped; the first
// packet must arrive before `timeout` (monotonic), each continuation within 1 s of the previous packet.
corvyn::Result<Bytes> ctaphid_transact(hid::HidConnection& device, const ChannelId& cid, std::uint8_t command,
                                       std::span<const std::uint8_t> data, std::chrono::seconds timeout);
corvyn::Result<Bytes> ctaphid_transact(RawKeyChannel& channel, std::uint8_t command,
                                       std::span<const std::uint8_t> data, std::chrono::seconds timeout);

// CTAPHID_INIT on the broadcast channel; stores the channel id, versions and capability flags it gives.
corvyn::Result<void> ctaphid_init(RawKeyChannel& channel);

}  // namespace qxv_fido_core::fido
