#pragma once
// Decoding of hexadecimal input: the id arguments (credential and template ids) take digits only, either
// case, an even number of them; the raw command's payload is first stripped of white space and colons. The failure details read "OddLength" or
// "InvalidHexCharacter { c: 'x', index: 3 }" and are shown after the kind's own message.
#include <string>
#include <string_view>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

corvyn::Result<Bytes> hex_decode_id(std::string_view text);

// `text` without any Unicode white space (full-width blanks and line breaks included) and without ':'.
std::string strip_hex_input(std::string_view text);

}  // namespace qxv_fido_core::fido
