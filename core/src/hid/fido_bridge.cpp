#include "hid/fido_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "corvyn/cbor_bounds.h"
#include "hid/ctaphid_cancel.h"
#include "model/announced_counts.h"
#include "model/auth_data_bounds.h"
#include "model/library_error.h"
#include "model/transport_failure.h"

namespace qxv_fido_core::hid {

// A CTAPHID packet: the report without its report id.
constexpr std::size_t kPacketSize = kOutputReportSize - 1;

struct FidoDevice::State {
  std::unique_ptr<HidConnection> connection;  // dropped when libfido2 closes the device
  PreviewSwitches preview;
  int timeout_ms = kFidoOperationTimeoutMs;
  std::function<bool()> cancel_check;  // see FidoDevice::set_cancel_check
  fido_dev_t* dev = nullptr;
  bool opened = false;
  // Channel of the request libfido2 wrote last, and whether its reply is still to come.
  std::array<std::uint8_t, 4> cid{0xFF, 0xFF, 0xFF, 0xFF};
  bool awaiting_reply = false;
  std::uint8_t ctap_command = 0;  // of the last CTAPHID_CBOR request
  bool timed_out = false;         // the running exchange ran out of time
  // The last CTAPHID_CBOR request as written (CTAP command byte, then its parameters) and its announced
  // length, for the limits of the counts its reply may announce.
  std::vector<std::uint8_t> request;
  std::size_t request_length = 0;
  fido::AnnouncedCountLimits count_limits;
  // Packets of a reply read ahead of libfido2 (a CBOR reply is read whole and checked first), one per read.
  std::deque<std::array<std::uint8_t, kPacketSize>> read_ahead;
  std::vector<std::uint8_t> last_cbor_reply;
  // The packets of the getInfo reply fido_dev_open read, kept for the caller's own getInfo straight after the
  // open (the same question a moment later): it is answered from here instead of asking the key again. Any
  // other request drops it, so a reply is never replayed once the key may have changed.
  std::vector<std::array<std::uint8_t, kPacketSize>> open_get_info;
  bool recording_get_info = false;
};

namespace {

using corvyn::make_error;
using corvyn::Result;
using State = FidoDevice::State;
using Packet = std::array<std::uint8_t, kPacketSize>;
using SteadyClock = std::chrono::steady_clock;

// libfido2 learns nothing from the path: the connection is already open. A fixed name also keeps a device
// path from reaching libfido2's own path rules (its "nfc:"/"pcsc:" prefixes switch transports).
constexpr const char* kBridgePath = "corvyn-hid";

// Packet layout: [0..3] channel id, [4] command (bit 7 set) or SEQ, [5..6] BCNT of an initialisation packet.
constexpr std::uint8_t kCtapHidCancel = 0x91;
constexpr std::uint8_t kCtapHidCbor = 0x90;
constexpr std::uint8_t kCtapHidCborReply = kCtapHidCbor;
constexpr std::uint8_t kCtapHidKeepalive = 0xBB;
constexpr std::uint8_t kCtapGetInfo = 0x04;
constexpr std::size_t kInitHeader = 7;
constexpr std::size_t kContHeader = 5;
constexpr std::array<std::uint8_t, 4> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF};

// fido_dev_open calls the open callback on the calling thread; the state waiting to be opened is parked here.
thread_local State* t_pending_open = nullptr;

class PendingOpen {
 public:
  explicit PendingOpen(State* state) { t_pending_open = state; }
  ~PendingOpen() { t_pending_open = nullptr; }
  PendingOpen(const PendingOpen&) = delete;
  PendingOpen& operator=(const PendingOpen&) = delete;
};

void* io_open(const char*) {
  State* state = t_pending_open;
  t_pending_open = nullptr;
  if (state == nullptr || !state->connection) return nullptr;
  return state;
}

void io_close(void* handle) { static_cast<State*>(handle)->connection.reset(); }

bool on_channel(const Packet& packet, const std::array<std::uint8_t, 4>& cid) {
  return std::equal(cid.begin(), cid.end(), packet.begin());
}

bool is_init(const Packet& packet) { return (packet[4] & 0x80) != 0; }

std::string timeout_text(int ms) {
  return fmt::format("キーからの応答がタイムアウトしました（{:g} 秒）。", ms / 1000.0);
}

// One packet within `wait_ms`: nothing on a time-out, an error text when the connection fails or hands over
// something that is not one whole packet.
Result<std::optional<Packet>> read_packet(State& state, int wait_ms) {
  std::array<std::uint8_t, kOutputReportSize> report{};
  auto read = state.connection->read(report, std::max(wait_ms, 1));
  if (!read.ok()) return make_error(fmt::format("キーからの受信に失敗しました: {}", read.error()));
  if (*read == 0) return std::optional<Packet>{};
  std::size_t count = std::min(*read, report.size());
  std::size_t offset = 0;
  // Some platforms hand the report id over in front of the packet.
  if (count == kOutputReportSize && report[0] == 0) {
    offset = 1;
    --count;
  }
  if (count != kPacketSize) {
    return make_error(fmt::format("キーからの受信に失敗しました: {} バイトのレポートを受信しました。", count));
  }
  Packet packet{};
  std::copy_n(report.begin() + static_cast<std::ptrdiff_t>(offset), kPacketSize, packet.begin());
  return std::optional<Packet>(packet);
}

int remaining_ms(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::max<std::int64_t>(left, 0));
}

constexpr std::string_view kCallCancelledText = "操作がキャンセルされました。";

// read_packet, or with a cancel check set the same wait in slices, each preceded by the check; `cancelled`
// tells that the check ended the wait.
Result<std::optional<Packet>> read_packet_or_cancel(State& state, int wait_ms, bool& cancelled) {
  if (!state.cancel_check) return read_packet(state, wait_ms);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (state.cancel_check()) {
      cancelled = true;
      return std::optional<Packet>{};
    }
    const int left = remaining_ms(deadline);
    auto read = read_packet(state, std::min(left, kCancelPollMs));
    if (!read.ok() || *read || left <= kCancelPollMs) return read;
  }
}

// libfido2 gives the call up after this read: the failure is noted for the call's error text, and a key
// still working on the request is told to stop (CTAPHID_CANCEL), so that it is not busy for the next call.
int give_up(State& state, std::string failure) {
  fido::note_transport_failure(std::move(failure));
  state.read_ahead.clear();
  if (state.awaiting_reply && state.cid != kBroadcast && state.connection) {
    cancel_ctaphid_request(*state.connection, state.cid);
  }
  state.awaiting_reply = false;
  return -1;
}

int give_up_timed_out(State& state) {
  state.timed_out = true;
  return give_up(state, timeout_text(state.timeout_ms));
}

// Reads the continuation packets of the CBOR reply `first` opens, before libfido2 sees any of it, into
// read_ahead; answers the reply's payload (status byte, then CBOR).
Result<std::vector<std::uint8_t>> read_whole_reply(State& state, const Packet& first, SteadyClock::time_point deadline,
                                                   int budget_ms) {
  const std::size_t bcnt = (std::size_t{first[5]} << 8) | first[6];
  std::vector<std::uint8_t> payload(first.begin() + kInitHeader,
                                    first.begin() + static_cast<std::ptrdiff_t>(kInitHeader + std::min(bcnt, kPacketSize - kInitHeader)));
  std::uint8_t seq = 0;
  while (payload.size() < bcnt) {
    auto packet = read_packet(state, remaining_ms(deadline));
    if (!packet.ok()) return make_error(packet.error());
    if (!*packet) {
      state.timed_out = true;
      return make_error(timeout_text(budget_ms));
    }
    const Packet& p = **packet;
    if (!on_channel(p, state.cid)) continue;  // another channel's report is never ours
    if (is_init(p) || p[4] != seq) {
      return make_error(fmt::format("キーの応答が途中で途切れました（継続パケット SEQ={:d} の代わりに 0x{:02x}）。", seq, p[4]));
    }
    ++seq;
    const std::size_t take = std::min(bcnt - payload.size(), kPacketSize - kContHeader);
    payload.insert(payload.end(), p.begin() + kContHeader, p.begin() + static_cast<std::ptrdiff_t>(kContHeader + take));
    state.read_ahead.push_back(p);
  }
  return payload;
}

// makeCredential, getAssertion and getNextAssertion: their replies hold authenticator data.
bool carries_auth_data(std::uint8_t ctap_command) {
  return ctap_command == 0x01 || ctap_command == 0x02 || ctap_command == 0x08;
}

int hand_over(const Packet& packet, unsigned char* buffer, std::size_t length) {
  // libfido2 takes whole packets only.
  if (length != packet.size()) return -1;
  std::memcpy(buffer, packet.data(), packet.size());
  return static_cast<int>(packet.size());
}

int io_read(void* handle, unsigned char* buffer, size_t length, int ms) {
  auto* state = static_cast<State*>(handle);
  if (!state->connection) return -1;
  if (!state->read_ahead.empty()) {
    const Packet next = state->read_ahead.front();
    state->read_ahead.pop_front();
    return hand_over(next, buffer, length);
  }
  // libfido2 passes what is left of the call's budget. Once it is spent libfido2 keeps reading with 0 for as
  // long as reports come in, so a key sending keep-alives would hold it forever: a spent budget ends the read.
  // -1 would mean "no limit", which we never allow.
  if (ms == 0) return give_up_timed_out(*state);
  const int wait_ms = ms < 0 ? state->timeout_ms : ms;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
  bool cancelled = false;
  auto read = read_packet_or_cancel(*state, wait_ms, cancelled);
  if (cancelled) return give_up(*state, std::string(kCallCancelledText));
  if (!read.ok()) return give_up(*state, read.error());
  if (!*read) return give_up_timed_out(*state);
  const Packet& packet = **read;

  if (on_channel(packet, state->cid) && is_init(packet) && packet[4] != kCtapHidKeepalive) {
    if (packet[4] == kCtapHidCborReply) {
      auto reply = read_whole_reply(*state, packet, deadline, state->timeout_ms);
      if (!reply.ok()) return give_up(*state, reply.error());
      state->awaiting_reply = false;
      // libcbor inside libfido2 reserves room for every element a header claims before reading one.
      if (reply->size() > 1 && (*reply)[0] == 0) {
        const auto body = std::span(*reply).subspan(1);
        auto bounded = corvyn::check_cbor_bounds(body, corvyn::kKeyReplyCborDepth);
        if (!bounded.ok()) return give_up(*state, fmt::format("キーの応答を読み取れません: {}", bounded.error()));
        if (carries_auth_data(state->ctap_command)) {
          auto inner = fido::check_reply_auth_data_bounds(body);
          if (!inner.ok()) return give_up(*state, fmt::format("キーの応答を読み取れません: {}", inner.error()));
        }
        // libfido2 reserves room for the counts some replies announce before it reads on.
        auto counts = state->count_limits.check(state->request, body);
        if (!counts.ok()) return give_up(*state, fmt::format("キーの応答を読み取れません: {}", counts.error()));
      }
      state->last_cbor_reply = std::move(reply).value();
      if (state->recording_get_info && state->ctap_command == kCtapGetInfo && state->last_cbor_reply.size() > 1 &&
          state->last_cbor_reply[0] == 0) {
        state->open_get_info.assign(1, packet);
        state->open_get_info.insert(state->open_get_info.end(), state->read_ahead.begin(), state->read_ahead.end());
      }
    }
    state->awaiting_reply = false;
  }
  return hand_over(packet, buffer, length);
}

// Keeps the CTAPHID_CBOR request `report` (65 bytes, after the preview rewrite) starts or continues.
void record_request(State& state, const std::vector<std::uint8_t>& report) {
  const auto packet = std::span(report).subspan(1);
  if ((packet[4] & 0x80) != 0) {
    state.request.clear();
    state.request_length = 0;
    if (packet[4] != kCtapHidCbor) return;
    state.request_length = (std::size_t{packet[5]} << 8) | packet[6];
    const std::size_t take = std::min(state.request_length, kPacketSize - kInitHeader);
    state.request.assign(packet.begin() + kInitHeader, packet.begin() + static_cast<std::ptrdiff_t>(kInitHeader + take));
    return;
  }
  const bool ours = std::equal(state.cid.begin(), state.cid.end(), packet.begin());
  if (!ours || state.request.size() >= state.request_length) return;
  const std::size_t take = std::min(state.request_length - state.request.size(), kPacketSize - kContHeader);
  state.request.insert(state.request.end(), packet.begin() + kContHeader,
                       packet.begin() + static_cast<std::ptrdiff_t>(kContHeader + take));
}

int io_write(void* handle, const unsigned char* buffer, size_t length) {
  auto* state = static_cast<State*>(handle);
  if (!state->connection) return -1;
  std::vector<std::uint8_t> report(buffer, buffer + length);
  rewrite_preview_command(report, state->preview);
  // Report id, then the packet; an initialisation packet starts a new exchange (or cancels the running one).
  if (report.size() == kOutputReportSize && (report[5] & 0x80) != 0) {
    const bool get_info = report[5] == kCtapHidCbor && report[6] == 0 && report[7] == 1 && report[8] == kCtapGetInfo;
    if (get_info && !state->open_get_info.empty() && std::equal(state->cid.begin(), state->cid.end(), report.begin() + 1)) {
      // The getInfo the open just read, asked again on the same channel: its reply comes from the record.
      state->ctap_command = kCtapGetInfo;
      state->awaiting_reply = false;
      state->read_ahead.assign(state->open_get_info.begin(), state->open_get_info.end());
      state->open_get_info.clear();
      state->timed_out = false;
      fido::clear_transport_failure();
      return static_cast<int>(length);
    }
    state->open_get_info.clear();
    if (report[5] == kCtapHidCancel) {
      state->awaiting_reply = false;
    } else {
      std::copy_n(report.begin() + 1, 4, state->cid.begin());
      state->awaiting_reply = true;
      if (report[5] == kCtapHidCbor) state->ctap_command = report[8];
      state->read_ahead.clear();
      state->timed_out = false;
      fido::clear_transport_failure();
      record_request(*state, report);
    }
  } else if (report.size() == kOutputReportSize) {
    record_request(*state, report);
  }
  auto written = state->connection->write(report);
  if (!written.ok()) {
    give_up(*state, fmt::format("キーへの送信に失敗しました: {}", written.error()));
    return -1;
  }
  return static_cast<int>(*written);
}

const fido_dev_io_t kBridgeIo{io_open, io_close, io_read, io_write};

}  // namespace

void ensure_fido_init() {
  static std::once_flag once;
  std::call_once(once, [] { fido_init(0); });
}

FidoDevice::FidoDevice(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
FidoDevice::FidoDevice(FidoDevice&&) noexcept = default;

FidoDevice& FidoDevice::operator=(FidoDevice&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

FidoDevice::~FidoDevice() { reset(); }

void FidoDevice::reset() noexcept {
  if (!state_) return;
  if (state_->opened) fido_dev_close(state_->dev);
  fido_dev_free(&state_->dev);
  state_.reset();
}

fido_dev_t* FidoDevice::get() const noexcept { return state_ ? state_->dev : nullptr; }

const PreviewSwitches& FidoDevice::preview_switches() const noexcept { return state_->preview; }

void FidoDevice::set_preview_switches(const PreviewSwitches& switches) noexcept { state_->preview = switches; }

const std::vector<std::uint8_t>& FidoDevice::last_cbor_reply() const noexcept { return state_->last_cbor_reply; }

int FidoDevice::timeout_ms() const noexcept { return state_->timeout_ms; }

void FidoDevice::set_cancel_check(std::function<bool()> check) { state_->cancel_check = std::move(check); }

Result<void> FidoDevice::set_timeout(int ms) {
  if (ms <= 0) return make_error("libfido2 timeout must be a positive number of milliseconds");
  if (int r = fido_dev_set_timeout(state_->dev, ms); r != FIDO_OK) {
    return make_error(fido::library_error_text(r));
  }
  state_->timeout_ms = ms;
  return {};
}

Result<FidoDevice> open_fido_bridge(std::unique_ptr<HidConnection> connection, const FidoBridgeOptions& options,
                                    OpenFailure* failure) {
  if (!connection) return make_error("no HID connection to open libfido2 on");
  if (options.open_timeout_ms <= 0 || options.timeout_ms <= 0) {
    return make_error("libfido2 timeout must be a positive number of milliseconds");
  }
  ensure_fido_init();
  fido::clear_transport_failure();

  auto state = std::make_unique<State>();
  state->connection = std::move(connection);
  state->preview = options.preview;
  state->timeout_ms = options.open_timeout_ms;
  state->dev = fido_dev_new();
  if (state->dev == nullptr) return make_error("libfido2 could not allocate a device");
  State* raw = state.get();
  FidoDevice device(std::move(state));

  if (int r = fido_dev_set_io_functions(raw->dev, &kBridgeIo); r != FIDO_OK) {
    return make_error(fido::library_error_text(r));
  }
  if (auto timeout = device.set_timeout(options.open_timeout_ms); !timeout.ok()) return make_error(timeout.error());
  {
    PendingOpen pending(raw);
    raw->recording_get_info = true;
    const int r = fido_dev_open(raw->dev, kBridgePath);
    raw->recording_get_info = false;
    if (r != FIDO_OK) return make_error(fido::library_error_text(r));
    // libfido2 opens a key whose getInfo failed as a U2F-only one. A getInfo the bridge gave up on (time-out,
    // transport error, refused reply) is a failure of the open instead: later calls would only fail with
    // texts that hide it. CTAPHID_INIT went through (libfido2 fails the open otherwise): the failure is getInfo's.
    if (auto get_info_failure = fido::take_transport_failure()) {
      fido_dev_close(raw->dev);
      if (failure != nullptr && raw->timed_out) failure->get_info_timed_out = *get_info_failure;
      return make_error(std::move(*get_info_failure));
    }
  }
  raw->opened = true;
  if (auto timeout = device.set_timeout(options.timeout_ms); !timeout.ok()) return make_error(timeout.error());
  return device;
}

Result<FidoDevice> open_fido_bridge(const std::string& path, const FidoBridgeOptions& options, OpenFailure* failure) {
  auto connection = hid_backend().open(path);
  if (!connection.ok()) return make_error(connection.error());
  return open_fido_bridge(std::move(*connection), options, failure);
}

}  // namespace qxv_fido_core::hid
