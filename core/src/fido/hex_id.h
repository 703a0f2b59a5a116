#pragma once
// Decoding of the hexadecimal id arguments (credential and template ids): digits only, either case, an
// even number of them. The failure details read "OddLength" or
// "InvalidHexCharacter { c: 'x', index: 3 }" and are shown after the kind's own message.
#include <string_view>

#include "corvyn/result.h"
#include "qxv_fido_core/requests.h"

namespace qxv_fido_core::fido {

corvyn::Result<Bytes> hex_decode_id(std::string_view text);

}  // namespace qxv_fido_core::fido
