// The CBOR bounds walk on any bytes, then libcbor on whatever it lets through: the walk never reads past the
// input, the length it answers is within it, and libcbor given an accepted item neither runs out of data nor
// allocates beyond the fuzzer's memory limit (run with -malloc_limit_mb=64).
#include <cbor.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "corvyn/cbor_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (std::size_t depth : {std::size_t{0}, std::size_t{4}, corvyn::kKeyReplyCborDepth}) {
    auto length = corvyn::check_cbor_bounds(bytes, depth);
    if (!length.ok()) continue;
    if (*length == 0 || *length > size) std::abort();
    if (depth != corvyn::kKeyReplyCborDepth) continue;
    cbor_load_result result{};
    cbor_item_t* item = cbor_load(data, *length, &result);
    if (result.error.code == CBOR_ERR_NOTENOUGHDATA) std::abort();  // the walk said the item is whole
    if (item != nullptr) {
      if (result.read != *length) std::abort();  // both must agree where the item ends
      cbor_decref(&item);
    }
  }
  return 0;
}
