#pragma once
// Well-formedness of UTF-8 text coming from outside (HID paths, texts inside a key's CBOR replies).
#include <string_view>

namespace qxv_fido_core::fido {

// True when every lead byte is followed by the continuation bytes it announces.
bool valid_utf8(std::string_view text);

}  // namespace qxv_fido_core::fido
