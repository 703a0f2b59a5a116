// The data converter's JSON to CBOR on any text: no crash; a text is encoded exactly when the bounded reader
// reads it (nesting up to 256 levels), otherwise it is refused with the converter's failure; what comes out is
// one well-formed CBOR item, the same bytes in hex and in Base64, that the converter's own decoder reads back.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/base64.h"
#include "corvyn/cbor_bounds.h"
#include "corvyn/hex.h"
#include "corvyn/json.h"
#include "devtools/cbor_convert.h"

using namespace corvyn_key_manager_lib::devtools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hex = json_text_to_cbor(text, std::nullopt);
  auto base64 = json_text_to_cbor(text, std::string("base64"));
  const bool readable = corvyn::parse_json_bounded(text, corvyn::kMaxJsonDepth).ok();
  if (hex.ok() != readable || base64.ok() != readable) std::abort();
  if (!readable) {
    if (!hex.error().starts_with("JSON のパースに失敗しました: ")) std::abort();
    return 0;
  }
  auto bytes = corvyn::hex_decode(*hex);
  auto same = corvyn::base64_decode(*base64);
  if (!bytes.ok() || !same.ok() || *bytes != *same) std::abort();
  // A JSON level is one CBOR level: the reader's limit holds for the encoding too.
  auto length = corvyn::check_cbor_bounds(*bytes, corvyn::kMaxJsonDepth);
  if (!length.ok() || *length != bytes->size()) std::abort();
  if (!decode_cbor_bytes(*bytes).ok()) std::abort();
  return 0;
}
