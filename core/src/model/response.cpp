/*
 * Serialises a reply once as a trial and discards the text, so a dump exception becomes an error
 * result.
 */
#include "model/response.h"

#include <fmt/format.h>

namespace qxv_fido_core::fido {

corvyn::Result<corvyn::Json> checked_response(corvyn::Json value) {
  try {
    (void)value.dump();
  } catch (const corvyn::Json::exception& e) {
    return corvyn::make_error(fmt::format("応答の変換に失敗しました: {}", e.what()));
  }
  return value;
}

}  // namespace qxv_fido_core::fido
