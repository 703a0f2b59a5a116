// getDeviceInfo through the core's entry point against getInfo through libfido2 alone, on the same
// virtual key. Both open the key per call, as the application does; the ratio is the core's overhead
// (selection, lock, the retry counters it also reads, the JSON reply).
#include <benchmark/benchmark.h>
#include <fido.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "transport/statics.h"
#include "hid/fido_bridge.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "qxv_fido_core/service.h"
#include "virtual_key/virtual_bus.h"

namespace {

struct VirtualKeyOnBus {
  VirtualKeyOnBus() {
    bus = std::make_shared<virtual_key::VirtualBus>();
    key = *bus->plug("fido2-pin");
    qxv_fido_core::hid::set_hid_backend(bus);
  }
  std::shared_ptr<virtual_key::VirtualBus> bus;
  std::shared_ptr<virtual_key::VirtualKey> key;
};

VirtualKeyOnBus& virtual_key_on_bus() {
  static VirtualKeyOnBus instance;
  return instance;
}

void BM_GetDeviceInfoThroughExecuteRequest(benchmark::State& state) {
  virtual_key_on_bus();
  const qxv_fido_core::EventSink sink{nullptr, qxv_fido_core::noop_event_sink};
  for (auto _ : state) {
    auto info = qxv_fido_core::execute_request(qxv_fido_core::kind::GetDeviceInfo{}, sink);
    if (!info) {
      state.SkipWithError(info.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_GetDeviceInfoThroughExecuteRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetInfoThroughLibfido2(benchmark::State& state) {
  auto& setup = virtual_key_on_bus();
  const std::string path = setup.key->path();
  for (auto _ : state) {
    auto device = qxv_fido_core::hid::open_fido_bridge(path);
    if (!device) {
      state.SkipWithError(device.error().c_str());
      break;
    }
    fido_cbor_info_t* info = fido_cbor_info_new();
    const int r = fido_dev_get_cbor_info(device->get(), info);
    fido_cbor_info_free(&info);
    if (r != FIDO_OK) {
      state.SkipWithError("fido_dev_get_cbor_info failed");
      break;
    }
  }
}
BENCHMARK(BM_GetInfoThroughLibfido2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each benchmark's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark; otherwise its single run does.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.function_name))) {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
      if (median) medians.insert(run.run_name.function_name);
    }
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double core = 0;
  double library = 0;
  for (const auto& [name, time] : reporter.times) {
    if (name.find("ExecuteRequest") != std::string::npos) core = time;
    if (name.find("Libfido2") != std::string::npos) library = time;
  }
  if (core > 0 && library > 0) {
    std::printf("getDeviceInfo via execute_request: %.1f us, getInfo via libfido2: %.1f us, ratio %.2f\n", core,
                library, core / library);
  }
  return 0;
}
