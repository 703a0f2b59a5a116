#pragma once
// The shell scripts that finish uninstalling after the application has ended. Pure text builders, built and
// tested on every platform; every path enters as one single-quoted shell word.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn_key_manager_lib::uninstall {

// `text` as one shell word: between single quotes, each single quote inside written as '\''.
std::string shell_word(std::string_view text);

// `text` as an AppleScript string literal: between double quotes, each backslash and double quote escaped.
std::string applescript_string(std::string_view text);

// Waits up to 300 x 0.2 s for process `pid` to end, then removes each directory (each whatever the others
// gave).
std::string data_removal_script(const std::vector<std::filesystem::path>& data_dirs, long pid);

// macOS: 0.8 s after the start the bundle goes to the Trash (mv into `trash_dir` when there is one, else
// Finder, else rm -rf), then, when there are data directories, the removal above. Paths that are not
// well-formed UTF-8 enter with U+FFFD in place of the faulty bytes.
std::string macos_uninstall_script(const std::filesystem::path& bundle, const std::optional<std::filesystem::path>& trash_dir,
                                   const std::vector<std::filesystem::path>& data_dirs, long pid);

}  // namespace corvyn_key_manager_lib::uninstall
