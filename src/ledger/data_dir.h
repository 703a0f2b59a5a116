#pragma once
// The application data directory as the data files need it, and reading a whole file.
#include <filesystem>
#include <optional>
#include <string>

#include "app_handle.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::ledger {

// The directory, created with its missing parents when it does not exist.
corvyn::Result<std::filesystem::path> ensure_app_data_dir(const AppHandle& app);

// The file's bytes as text; the failure is the system's error text.
corvyn::Result<std::string> read_whole_file(const std::filesystem::path& path);

// A data file's text, or none when no file of that name exists. A symbolic link is a file: one whose target
// is missing fails to read ("No such file or directory"), so a lost target never reads as an empty store.
corvyn::Result<std::optional<std::string>> read_data_file(const std::filesystem::path& path);

}  // namespace corvyn_key_manager_lib::ledger
