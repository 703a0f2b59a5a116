#pragma once
// The stored statement of one model for the developer view: the entry of the stored download as
// published, or else the index entry.
#include <string_view>

#include "app_handle.h"
#include "corvyn/json.h"

namespace corvyn_key_manager_lib::mds {

// A JSON object whose members are in byte order of their names at every level, or null.
nlohmann::json lookup_mds_raw_entry(const AppHandle& app, std::string_view aaguid);

}  // namespace corvyn_key_manager_lib::mds
