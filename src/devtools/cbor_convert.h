#pragma once
// The data converter's two conversions: a JSON document to CBOR written as hex or Base64, and CBOR written
// as hex or Base64 (told, or detected) back to JSON for display. Pure functions, no state, no log.
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/json.h"
#include "corvyn/result.h"
#include "devtools/json_to_cbor.h"

namespace corvyn_key_manager_lib::devtools {

// dev_encode_cbor: the CBOR of `json_text` as lower-case hex, or as padded standard Base64 when `format` is
// exactly "base64". Fails with "JSON のパースに失敗しました: {}".
corvyn::Result<std::string> json_text_to_cbor(std::string_view json_text, const std::optional<std::string>& format);

// dev_decode_cbor: the text to decode is `input` when given (even empty), else `hex`, else empty; `format`
// "hex" or "base64" reads it so, anything else detects the form.
corvyn::Result<corvyn::Json> decode_cbor_text(const std::optional<std::string>& input,
                                              const std::optional<std::string>& hex,
                                              const std::optional<std::string>& format);

// The readings the detection chooses between, exposed for their own tests.
corvyn::Result<Bytes> decode_base64_input(std::string_view text);
corvyn::Result<corvyn::Json> decode_hex_input(std::string_view text);
// The first CBOR item of `bytes` as JSON (integer keys as decimal text), nesting at most 256 levels deep.
corvyn::Result<corvyn::Json> decode_cbor_bytes(const Bytes& bytes);

}  // namespace corvyn_key_manager_lib::devtools
