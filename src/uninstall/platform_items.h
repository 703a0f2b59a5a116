#pragma once
// What the desktop application removes when uninstalled on this platform: its data directories and its own
// file (Linux) or bundle (macOS), read from the environment and the running executable.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::uninstall {

std::vector<std::filesystem::path> platform_data_dir_candidates(const std::filesystem::path& shell_data_dir);

// Linux: the AppImage or executable when it may go to the Trash (else an error naming it and why);
// macOS: the bundle, or nothing.
corvyn::Result<std::optional<std::filesystem::path>> platform_app_item(const std::string& product_name);

}  // namespace corvyn_key_manager_lib::uninstall
