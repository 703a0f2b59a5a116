// The data converter on wide input: CBOR maps and arrays of n members pasted as hex, decoded to the JSON
// the page shows, and a JSON object of n members encoded as CBOR. Each must grow linearly (an object built
// member by member through ordered_json's search costs n^2/2 comparisons): compare the times at 12,500,
// 25,000, 50,000 and 100,000 members; the map of 100,000 keys must take well under a second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "corvyn/hex.h"
#include "devtools/cbor_convert.h"

namespace {

using corvyn_key_manager_lib::devtools::Bytes;

void put_head(Bytes& out, std::uint8_t major, std::uint32_t argument) {
  out.push_back(static_cast<std::uint8_t>(major << 5 | 26));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(argument >> shift));
}

// Members "key-<i>" with the keys written in descending order, so the reader has to sort them.
std::string map_hex(std::int64_t members) {
  Bytes cbor;
  put_head(cbor, 5, static_cast<std::uint32_t>(members));
  for (std::int64_t i = members; i-- > 0;) {
    const std::string key = fmt::format("key-{:06}", i);
    put_head(cbor, 3, static_cast<std::uint32_t>(key.size()));
    cbor.insert(cbor.end(), key.begin(), key.end());
    put_head(cbor, 0, static_cast<std::uint32_t>(i));
  }
  return corvyn::hex_encode(cbor);
}

std::string array_hex(std::int64_t members) {
  Bytes cbor;
  put_head(cbor, 4, static_cast<std::uint32_t>(members));
  for (std::int64_t i = 0; i < members; ++i) put_head(cbor, 0, static_cast<std::uint32_t>(i));
  return corvyn::hex_encode(cbor);
}

std::string json_object(std::int64_t members) {
  std::string text = "{";
  for (std::int64_t i = members; i-- > 0;) text += fmt::format("{}\"key-{:06}\":{}", i + 1 == members ? "" : ",", i, i);
  return text + "}";
}

void decode(benchmark::State& state, const std::string& hex) {
  for (auto _ : state) {
    auto json = corvyn_key_manager_lib::devtools::decode_cbor_text(hex, std::nullopt, std::string("hex"));
    if (!json) state.SkipWithError(json.error().c_str());
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(state.range(0));
}

void BM_CborMapToJson(benchmark::State& state) { decode(state, map_hex(state.range(0))); }
BENCHMARK(BM_CborMapToJson)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CborArrayToJson(benchmark::State& state) { decode(state, array_hex(state.range(0))); }
BENCHMARK(BM_CborArrayToJson)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_JsonObjectToCbor(benchmark::State& state) {
  const std::string text = json_object(state.range(0));
  for (auto _ : state) {
    auto cbor = corvyn_key_manager_lib::devtools::json_text_to_cbor(text, std::nullopt);
    if (!cbor) state.SkipWithError(cbor.error().c_str());
    benchmark::DoNotOptimize(cbor);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsonObjectToCbor)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
