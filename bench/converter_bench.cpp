// The data converter on wide input: CBOR maps and arrays of n members pasted as hex, decoded to the JSON
// the page shows, and a JSON object of n members encoded as CBOR. Each must grow linearly (an object built
// member by member through ordered_json's search costs n^2/2 comparisons): compare the times at 12,500,
// 25,000, 50,000 and 100,000 members; the map of 100,000 keys must take well under a second.
// A byte string inside 250 nested arrays of one, as the key of a map's one member and as its value: the key's
// text is built once, so at 12 MB the key must cost within 2.5 times what the value costs.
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

// {key: 0} or {0: value}, where the key or the value is [[[...h'00...'...]]], 250 arrays deep.
std::string nested_bytes_hex(std::int64_t bytes, bool as_key) {
  constexpr int kDepth = 250;
  Bytes item(kDepth, 0x81);
  put_head(item, 2, static_cast<std::uint32_t>(bytes));
  item.resize(item.size() + static_cast<std::size_t>(bytes), 0xA5);
  Bytes cbor{0xA1};
  if (!as_key) cbor.push_back(0x00);
  cbor.insert(cbor.end(), item.begin(), item.end());
  if (as_key) cbor.push_back(0x00);
  return corvyn::hex_encode(cbor);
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

void BM_CborNestedKeyToJson(benchmark::State& state) { decode(state, nested_bytes_hex(state.range(0), true)); }
BENCHMARK(BM_CborNestedKeyToJson)->Arg(3 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

void BM_CborNestedValueToJson(benchmark::State& state) { decode(state, nested_bytes_hex(state.range(0), false)); }
BENCHMARK(BM_CborNestedValueToJson)->Arg(3 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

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
