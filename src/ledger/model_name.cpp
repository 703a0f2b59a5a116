/*
 * Evaluates the metadata status of an AAGUID and returns its description, or nothing when that
 * yields no summary.
 */
#include "ledger/model_name.h"

#include "mds/mds_summary.h"

namespace corvyn_key_manager_lib::ledger {

std::optional<std::string> model_description(const AppHandle& app, const std::string& aaguid) {
  auto summary = mds::evaluate_mds_status(app, aaguid);
  if (!summary) return std::nullopt;
  return summary->description;
}

}  // namespace corvyn_key_manager_lib::ledger
