#pragma once
// Writing a file whole: the bytes go to a temporary file in the same directory (".NAME.tmp-DIGITS"), which is
// then renamed over the target. A failure at any step leaves the previous file as it was. Temporary files of
// the target that a killed writer left behind are removed before it is written again (never one this process
// is writing now).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "corvyn/result.h"

namespace corvyn {

// The failure is the system's error text ("No such file or directory"). A new file gets the permission
// bits 0666 less the umask; a replaced file keeps its permission bits.
Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace corvyn
