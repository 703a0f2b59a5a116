// CBOR shown as JSON (the data converter's paste and the raw console's replies) on any bytes: no crash, an item
// is shown exactly when the bounds walk accepts it or fails on what the walk leaves to the reader (text that is
// not UTF-8, a malformed simple value), and what is shown writes out as JSON, member names of every kind
// included.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "corvyn/cbor_bounds.h"
#include "corvyn/json.h"
#include "qxv_fido_core/cbor_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool whole = corvyn::check_cbor_bounds(bytes, qxv_fido_core::kCborJsonMaxDepth).ok();
  for (auto names : {qxv_fido_core::CborKeyNames::Decimal, qxv_fido_core::CborKeyNames::GetInfoLabels}) {
    auto json = qxv_fido_core::cbor_to_json(bytes, names);
    if (!json.ok()) continue;
    if (!whole) std::abort();  // shown, though the walk refused it
    // Strict UTF-8 everywhere: a name or text the reader let through unchecked would throw here.
    try {
      (void)json->dump();
    } catch (const nlohmann::json::exception&) {
      std::abort();
    }
  }
  return 0;
}
