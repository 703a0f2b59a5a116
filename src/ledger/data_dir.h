#pragma once
// The application data directory as the ledger's files need it, and reading a whole file.
#include <filesystem>
#include <string>

#include "app_handle.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::ledger {

// The directory, created with its missing parents when it does not exist.
corvyn::Result<std::filesystem::path> ensure_app_data_dir(const AppHandle& app);

// The file's bytes as text; the failure is the system's error text.
corvyn::Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace corvyn_key_manager_lib::ledger
