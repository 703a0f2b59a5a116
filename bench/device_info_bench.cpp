// getDeviceInfo through the core's entry point against getInfo through libfido2 alone. Both open the key per
// call, as the application does; the ratio is the core's overhead (selection, lock, the retry counters it also
// reads, the JSON reply). Each round plugs a fresh virtual key for each side and the sides take turns (which
// goes first alternates): a key shared by both would slow with every open it has seen and favour the side
// measured first. Beside the ratio, the exchanges each side had with its key per call (requests written,
// INIT included).
#include <benchmark/benchmark.h>
#include <fido.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hid/fido_bridge.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "qxv_fido_core/service.h"
#include "transport/statics.h"
#include "virtual_key/pass_through.h"
#include "virtual_key/virtual_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace hid = qxv_fido_core::hid;

// Counts the requests written to the key: the first packet of a CTAPHID message has the top bit of its
// command byte set (byte 5 of the report, after the report id and the channel).
class CountingConnection : public virtual_key::PassThroughConnection {
 public:
  CountingConnection(std::unique_ptr<hid::HidConnection> opened, std::atomic<std::size_t>& requests)
      : PassThroughConnection(std::move(opened)), requests_(requests) {}
  corvyn::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    if (report.size() > 5 && (report[5] & 0x80) != 0) ++requests_;
    return PassThroughConnection::write(report);
  }

 private:
  std::atomic<std::size_t>& requests_;
};

// One side's call on the key at `path`: an error text, or empty.
std::string core_get_device_info(const std::string&) {
  const qxv_fido_core::EventSink sink{nullptr, qxv_fido_core::noop_event_sink};
  auto info = qxv_fido_core::execute_request(qxv_fido_core::kind::GetDeviceInfo{}, sink);
  return info ? std::string() : info.error();
}

std::string libfido2_get_info(const std::string& path) {
  auto device = qxv_fido_core::hid::open_fido_bridge(path);
  if (!device) return device.error();
  fido_cbor_info_t* info = fido_cbor_info_new();
  const int r = fido_dev_get_cbor_info(device->get(), info);
  fido_cbor_info_free(&info);
  return r == FIDO_OK ? std::string() : std::string("fido_dev_get_cbor_info: ") + fido_strerr(r);
}

struct SideFigures {
  std::vector<double> micros;  // one call per round
  std::size_t exchanges = 0;   // over all rounds
};

struct Comparison {
  SideFigures core;
  SideFigures library;
};
Comparison last_comparison;  // of the run the framework reports (its last)

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_GetDeviceInfoAgainstLibfido2(benchmark::State& state) {
  auto bus = std::make_shared<virtual_key::VirtualBus>();
  std::atomic<std::size_t> requests = 0;  // written to the keys since the last turn began
  hid::set_hid_backend(std::make_shared<virtual_key::PassThroughBackend>(
      bus, [&requests](auto opened) { return std::make_unique<CountingConnection>(std::move(opened), requests); }));
  Comparison comparison;
  std::int64_t round = 0;
  // One call of one side on a key of its own: the time it took and the exchanges it had with the key.
  auto turn = [&](std::string (*call)(const std::string&), SideFigures& figures) -> bool {
    auto key = bus->plug("fido2-pin");
    if (!key) {
      state.SkipWithError(key.error().c_str());
      return false;
    }
    requests.exchange(0);
    const auto start = Clock::now();
    const std::string error = call((*key)->path());
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    figures.exchanges += requests.exchange(0);
    bus->unplug(*key);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return false;
    }
    figures.micros.push_back(micros);
    return true;
  };
  for (auto _ : state) {
    const bool core_first = round++ % 2 == 0;
    const bool ok = core_first ? turn(core_get_device_info, comparison.core) && turn(libfido2_get_info, comparison.library)
                         : turn(libfido2_get_info, comparison.library) && turn(core_get_device_info, comparison.core);
    if (!ok) break;
    state.SetIterationTime((comparison.core.micros.back() + comparison.library.micros.back()) / 1e6);
  }
  const double core = median(comparison.core.micros);
  const double library = median(comparison.library.micros);
  const double rounds = static_cast<double>(std::max<std::size_t>(1, comparison.core.micros.size()));
  state.counters["core_us"] = core;
  state.counters["libfido2_us"] = library;
  state.counters["ratio"] = library > 0 ? core / library : 0;
  state.counters["core_exchanges"] = static_cast<double>(comparison.core.exchanges) / rounds;
  state.counters["libfido2_exchanges"] = static_cast<double>(comparison.library.exchanges) / rounds;
  last_comparison = std::move(comparison);
  hid::set_hid_backend(nullptr);  // its connections count into `requests`, which ends here
}
BENCHMARK(BM_GetDeviceInfoAgainstLibfido2)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& c = last_comparison;
  const double core = median(c.core.micros);
  const double library = median(c.library.micros);
  const double rounds = static_cast<double>(std::max<std::size_t>(1, c.core.micros.size()));
  if (core > 0 && library > 0) {
    std::printf(
        "getDeviceInfo via execute_request: %.1f us (%.1f exchanges), getInfo via libfido2: %.1f us (%.1f exchanges), "
        "ratio %.2f (medians of %zu rounds, a fresh key per call, the sides taking turns)\n",
        core, static_cast<double>(c.core.exchanges) / rounds, library, static_cast<double>(c.library.exchanges) / rounds,
        core / library, c.core.micros.size());
  }
  return 0;
}
