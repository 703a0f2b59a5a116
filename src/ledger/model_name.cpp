#include "ledger/model_name.h"

namespace corvyn_key_manager_lib::ledger {

// The model database is not part of this build yet: no model has a description.
std::optional<std::string> model_description(const AppHandle&, const std::string&) { return std::nullopt; }

}  // namespace corvyn_key_manager_lib::ledger
