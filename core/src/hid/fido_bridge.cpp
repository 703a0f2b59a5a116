#include "hid/fido_bridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "model/library_error.h"

namespace qxv_fido_core::hid {

struct FidoDevice::State {
  std::unique_ptr<HidConnection> connection;  // dropped when libfido2 closes the device
  PreviewSwitches preview;
  int timeout_ms = kFidoOperationTimeoutMs;
  fido_dev_t* dev = nullptr;
  bool opened = false;
  // CTAPHID_CBOR reply being reassembled from the reports read, and the last whole one.
  std::vector<std::uint8_t> partial_reply;
  std::size_t partial_expected = 0;
  bool collecting = false;
  std::vector<std::uint8_t> last_cbor_reply;
};

namespace {

using corvyn::make_error;
using corvyn::Result;
using State = FidoDevice::State;

// libfido2 learns nothing from the path: the connection is already open. A fixed name also keeps a device
// path from reaching libfido2's own path rules (its "nfc:"/"pcsc:" prefixes switch transports).
constexpr const char* kBridgePath = "corvyn-hid";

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

// Follows the CTAPHID_CBOR replies among the packets read (initialisation: cid, command with bit 7, BCNT, 57
// bytes; continuation: cid, sequence, 59 bytes). Keep-alives and other commands leave a reply in progress alone.
void note_reply_packet(State& state, const std::uint8_t* packet, std::size_t count) {
  constexpr std::uint8_t kCtapHidCborReply = 0x90;
  constexpr std::size_t kInitHeader = 7;
  constexpr std::size_t kContHeader = 5;
  if (count <= kInitHeader) return;
  const std::uint8_t command = packet[4];
  const std::uint8_t* data = nullptr;
  std::size_t available = 0;
  if (command & 0x80) {
    if (command != kCtapHidCborReply) return;
    state.partial_expected = (std::size_t{packet[5]} << 8) | packet[6];
    state.partial_reply.clear();
    state.collecting = true;
    data = packet + kInitHeader;
    available = count - kInitHeader;
  } else {
    if (!state.collecting) return;
    data = packet + kContHeader;
    available = count - kContHeader;
  }
  const std::size_t take = std::min(available, state.partial_expected - state.partial_reply.size());
  state.partial_reply.insert(state.partial_reply.end(), data, data + take);
  if (state.partial_reply.size() == state.partial_expected) {
    state.last_cbor_reply = std::move(state.partial_reply);
    state.partial_reply.clear();
    state.collecting = false;
  }
}

int io_read(void* handle, unsigned char* buffer, size_t length, int ms) {
  auto* state = static_cast<State*>(handle);
  if (!state->connection) return -1;
  // libfido2 passes what is left of the call's budget. Once it is spent libfido2 keeps reading with 0 for as
  // long as reports come in, so a key sending keep-alives would hold it forever: a spent budget ends the read.
  // -1 would mean "no limit", which we never allow.
  if (ms == 0) return -1;
  const int wait_ms = ms < 0 ? state->timeout_ms : ms;
  std::array<std::uint8_t, kOutputReportSize> report{};
  auto read = state->connection->read(report, wait_ms);
  if (!read.ok() || *read == 0) return -1;
  std::size_t count = *read;
  const std::uint8_t* packet = report.data();
  // Some platforms hand the report id over in front of the packet.
  if (count == kOutputReportSize && report[0] == 0) {
    ++packet;
    --count;
  }
  // libfido2 takes whole reports only.
  if (count != length) return -1;
  std::memcpy(buffer, packet, count);
  note_reply_packet(*state, packet, count);
  return static_cast<int>(count);
}

int io_write(void* handle, const unsigned char* buffer, size_t length) {
  auto* state = static_cast<State*>(handle);
  if (!state->connection) return -1;
  std::vector<std::uint8_t> report(buffer, buffer + length);
  rewrite_preview_command(report, state->preview);
  auto written = state->connection->write(report);
  if (!written.ok()) return -1;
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

Result<void> FidoDevice::set_timeout(int ms) {
  if (ms <= 0) return make_error("libfido2 timeout must be a positive number of milliseconds");
  if (int r = fido_dev_set_timeout(state_->dev, ms); r != FIDO_OK) {
    return make_error(fido::library_error_text(r));
  }
  state_->timeout_ms = ms;
  return {};
}

Result<FidoDevice> open_fido_bridge(std::unique_ptr<HidConnection> connection, const FidoBridgeOptions& options) {
  if (!connection) return make_error("no HID connection to open libfido2 on");
  if (options.open_timeout_ms <= 0 || options.timeout_ms <= 0) {
    return make_error("libfido2 timeout must be a positive number of milliseconds");
  }
  ensure_fido_init();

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
    if (int r = fido_dev_open(raw->dev, kBridgePath); r != FIDO_OK) {
      return make_error(fido::library_error_text(r));
    }
  }
  raw->opened = true;
  if (auto timeout = device.set_timeout(options.timeout_ms); !timeout.ok()) return make_error(timeout.error());
  return device;
}

Result<FidoDevice> open_fido_bridge(const std::string& path, const FidoBridgeOptions& options) {
  auto connection = hid_backend().open(path);
  if (!connection.ok()) return make_error(connection.error());
  return open_fido_bridge(std::move(*connection), options);
}

}  // namespace qxv_fido_core::hid
