#pragma once
// Well-formedness of UTF-8 text coming from outside (HID paths, texts inside a key's CBOR replies).
#include <string_view>

namespace qxv_fido_core::fido {

// Well-formed UTF-8 (corvyn::is_utf8): JSON replies carry these texts.
bool valid_utf8(std::string_view text);

}  // namespace qxv_fido_core::fido
