/*
 * Forwards the core's UTF-8 check unchanged to the corvyn helper.
 */
#include "model/utf8.h"

#include "corvyn/utf8.h"

namespace qxv_fido_core::fido {

bool valid_utf8(std::string_view text) { return corvyn::is_utf8(text); }

}  // namespace qxv_fido_core::fido
