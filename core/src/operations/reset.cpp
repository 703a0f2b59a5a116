#include "operations/reset.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "corvyn/clock.h"
#include "corvyn/uuid.h"
#include "hid/ctaphid_cancel.h"
#include "transport/ctaphid.h"
#include "transport/open_raw.h"
#include "transport/selection.h"
#include "transport/statics.h"

namespace qxv_fido_core::fido {
namespace {

constexpr std::chrono::milliseconds kInitReplyWait{3000};
constexpr int kTouchPollMs = 100;
constexpr int kTouchPolls = 300;
constexpr std::uint8_t kAuthenticatorReset = 0x07;
constexpr std::size_t kPacketHeader = 7;       // channel id, command byte, BCNT
constexpr std::size_t kInitReplyPayload = 17;  // nonce, channel id, versions, capabilities

constexpr std::uint8_t kStatusOk = 0x00;
constexpr std::uint8_t kStatusOperationDenied = 0x27;
constexpr std::uint8_t kStatusUserActionTimeout = 0x2F;
constexpr std::uint8_t kStatusNotAllowed = 0x30;

constexpr std::string_view kTouchTimeoutText = "キーのタッチが確認できず、タイムアウトしました。";
constexpr std::string_view kInitReplyShortText = "CTAPHID_INIT 応答パケットが短すぎます。";
constexpr std::string_view kInitReplyTimeoutText = "CTAPHID_INIT の応答がタイムアウトしました。";

std::size_t bcnt_at(const Report& buffer, std::size_t start) {
  return static_cast<std::size_t>(buffer[start + 5]) << 8 | buffer[start + 6];
}

// The path of the key: its own, or that of the first FIDO interface with its ids (looked up afresh on
// every attempt, as the key may only just have appeared).
corvyn::Result<std::unique_ptr<hid::HidConnection>> open_reset_target(hid::HidBackend& backend,
                                                                      const KeyListEntry& key) {
  auto opened = with_open_retries<std::unique_ptr<hid::HidConnection>>(
      [&]() -> corvyn::Result<std::unique_ptr<hid::HidConnection>> {
        if (!key.path.empty()) return backend.open(key.path);
        auto devices = backend.enumerate();
        if (!devices) return corvyn::make_error(devices.error());
        for (const auto& device : *devices) {
          if (device.usage_page == hid::kFidoUsagePage && device.vendor_id == key.vendor_id &&
              device.product_id == key.product_id) {
            return backend.open(device.path);
          }
        }
        return corvyn::make_error("not found");
      });
  if (!opened) return corvyn::make_error("セキュリティキーのオープンに失敗しました。");
  return opened;
}

// CTAPHID_INIT; answers the channel id the key hands out.
corvyn::Result<ChannelId> init_channel(hid::HidConnection& device) {
  auto uuid = corvyn::new_uuid_v4();
  if (!uuid) return corvyn::make_error(fmt::format("CTAPHID_INIT の nonce を生成できません: {}", uuid.error()));
  const std::array<std::uint8_t, 8> nonce{(*uuid)[0], (*uuid)[1], (*uuid)[2], (*uuid)[3],
                                          (*uuid)[4], (*uuid)[5], (*uuid)[6], (*uuid)[7]};
  const auto request = ctaphid_build_packets(kBroadcastChannel, kCtaphidInit, nonce).front();
  if (auto written = device.write(request); !written) {
    return corvyn::make_error(fmt::format("CTAPHID_INIT 送信エラー: {}", written.error()));
  }

  const auto deadline = corvyn::process_clock().now() + kInitReplyWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - corvyn::process_clock().now());
    Report buffer{};
    auto read = device.read(buffer, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kInitReplyWait.count())));
    if (!read) return corvyn::make_error(fmt::format("CTAPHID_INIT 応答受信エラー: {}", read.error()));
    const std::size_t n = std::min(*read, buffer.size());
    if (n == 0) {  // nothing came within the wait
      if (corvyn::process_clock().now() >= deadline) return corvyn::make_error(std::string(kInitReplyTimeoutText));
      continue;
    }
    const auto start = ctaphid_packet_start(buffer, n, kBroadcastChannel);
    if (!start) {
      // Another channel's traffic: not our answer.
      if (corvyn::process_clock().now() >= deadline) return corvyn::make_error(std::string(kInitReplyShortText));
      continue;
    }
    const std::size_t payload = *start + kPacketHeader;
    if (n < payload + kInitReplyPayload || bcnt_at(buffer, *start) < kInitReplyPayload) {
      return corvyn::make_error(std::string(kInitReplyShortText));
    }
    if (!std::equal(nonce.begin(), nonce.end(), buffer.begin() + static_cast<std::ptrdiff_t>(payload))) {
      return corvyn::make_error("CTAPHID_INIT の nonce 検証に失敗しました。");
    }
    ChannelId cid;
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(payload + 8), cid.size(), cid.begin());
    return cid;
  }
}

constexpr std::string_view kEmptyAnswerText = "初期化中にエラーが発生しました (セキュリティキーの応答にステータスがありません)";

// The status byte of the reset's answer, waiting for the user's touch. Every read counts as one poll,
// whatever it brought.
corvyn::Result<std::uint8_t> await_reset_status(hid::HidConnection& device, const ChannelId& cid) {
  for (int poll = 0; poll < kTouchPolls; ++poll) {
    if (flag_set(RESET_CANCELLED)) return corvyn::make_error(std::string(kResetCancelledText));
    Report buffer{};
    auto read = device.read(buffer, kTouchPollMs);
    if (!read) return corvyn::make_error(fmt::format("デバイス応答の読み取りに失敗しました: {}", read.error()));
    const std::size_t n = std::min(*read, buffer.size());
    const auto start = ctaphid_packet_start(buffer, n, cid);
    // Nothing, a fragment, or another channel's report: wait on.
    if (!start || n < *start + kPacketHeader + 1) continue;
    const std::uint8_t command = buffer[*start + 4];
    const std::uint8_t first = buffer[*start + kPacketHeader];
    if (command == kCtaphidCbor) {
      // An answer without a status byte must not pass for success (the zeroed padding would read as 0x00).
      if (bcnt_at(buffer, *start) == 0) return corvyn::make_error(std::string(kEmptyAnswerText));
      return first;
    }
    if (command == kCtaphidError) {
      return corvyn::make_error(fmt::format("CTAPHID 通信エラー (エラーコード: 0x{:02X})", first));
    }
    // Keep-alives (and anything else) leave the wait running.
  }
  return corvyn::make_error(std::string(kTouchTimeoutText));
}

corvyn::Result<void> check_reset_status(std::uint8_t status) {
  switch (status) {
    case kStatusOk:
      return {};
    case kStatusOperationDenied:
      return corvyn::make_error("初期化操作が拒否またはキャンセルされました。");
    case kStatusUserActionTimeout:
      return corvyn::make_error(std::string(kTouchTimeoutText));
    case kStatusNotAllowed:
      return corvyn::make_error(
          "セキュリティキーの初期化は、PCに挿入してから10秒以内に実行する必要があります。再度手順をやり直してください。");
    default:
      return corvyn::make_error(fmt::format("初期化中にエラーが発生しました (CTAP2 エラーコード: 0x{:02X})", status));
  }
}

}  // namespace

corvyn::Result<void> reset_over_connection(hid::HidConnection& device) {
  auto cid = init_channel(device);
  if (!cid) return corvyn::make_error(cid.error());
  const std::array<std::uint8_t, 1> request{kAuthenticatorReset};
  if (auto written = device.write(ctaphid_build_packets(*cid, kCtaphidCbor, request).front()); !written) {
    return corvyn::make_error(fmt::format("リセットコマンド送信エラー: {}", written.error()));
  }
  auto status = await_reset_status(device, *cid);
  if (!status) {
    // Cancelled, no touch in time, or a failed read: a key left waiting would refuse the next command.
    hid::cancel_ctaphid_request(device, *cid);
    return corvyn::make_error(status.error());
  }
  return check_reset_status(*status);
}

corvyn::Result<void> reset_authenticator() {
  std::unique_lock lock(HID_LOCK);
  auto key = require_single_device();
  if (!key) return corvyn::make_error(key.error());
  auto backend = hid::shared_hid_backend();
  if (auto devices = backend->enumerate(); !devices) {
    return corvyn::make_error(fmt::format("HID API の初期化に失敗しました: {}", devices.error()));
  }
  auto device = open_reset_target(*backend, *key);
  if (!device) return corvyn::make_error(device.error());
  return reset_over_connection(**device);  // the device is closed before the lock is released
}

corvyn::Result<void> reset_device() {
  set_flag(RESET_CANCELLED, false);
  return reset_authenticator();
}

}  // namespace qxv_fido_core::fido
