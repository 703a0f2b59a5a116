#pragma once
// The model name the ledger stores for a key: the metadata description of its AAGUID when there is one.
#include <optional>
#include <string>

#include "app_handle.h"

namespace corvyn_key_manager_lib::ledger {

std::optional<std::string> model_description(const AppHandle& app, const std::string& aaguid);

}  // namespace corvyn_key_manager_lib::ledger
