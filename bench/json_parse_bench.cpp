// Reading wide JSON objects: the strict file reader and the page-call reader against nlohmann's ordered_json
// parser (whose member lookup is a linear search, so an object of n members costs n^2/2 comparisons). The
// readers must grow linearly: compare the times at 10,000, 30,000 and 100,000 members.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "corvyn/cbor_bounds.h"
#include "corvyn/json.h"
#include "shell/bridge.h"

namespace {

std::string wide_object(std::int64_t members) {
  std::string text = "{";
  for (std::int64_t i = 0; i < members; ++i) text += fmt::format("{}\"member{}\":{}", i ? "," : "", i, i);
  return text + "}";
}

std::string wide_call(std::int64_t members) { return "{\"cmd\":\"x\",\"args\":" + wide_object(members) + "}"; }

void BM_ParseJsonStrict(benchmark::State& state) {
  const std::string text = wide_object(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(corvyn::parse_json_strict(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseJsonStrict)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ReadPageCall(benchmark::State& state) {
  const std::string text = wide_call(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(corvyn_key_manager_lib::shell::read_page_call(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadPageCall)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// What the shells did before: nlohmann's ordered_json parser.
void BM_OrderedJsonParse(benchmark::State& state) {
  const std::string text = wide_call(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(corvyn::Json::parse(text, nullptr, false));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderedJsonParse)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();

// The CBOR bounds walk over a reply of n one-byte elements.
void BM_CheckCborBounds(benchmark::State& state) {
  std::vector<std::uint8_t> bytes{0x9a, 0, 0, 0, 0};
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (int shift = 0; shift < 4; ++shift) bytes[4 - shift] = static_cast<std::uint8_t>(n >> (8 * shift));
  bytes.resize(5 + n, 0x01);
  for (auto _ : state) benchmark::DoNotOptimize(corvyn::check_cbor_bounds(bytes, corvyn::kKeyReplyCborDepth));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CheckCborBounds)->Arg(1024)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
