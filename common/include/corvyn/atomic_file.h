#pragma once
// Writing a file whole: the bytes go to a temporary file in the same directory (".NAME.tmp-PID-DIGITS", PID
// being the writer's process id), which is then renamed over the target. A failure at any step leaves the
// previous file as it was. A target that is a symbolic link is not replaced: its target is written, with the
// temporary file in the target's directory. Temporary files of the target whose writer process has ended are
// removed before it is written again; a live process's file (this one's included) is never touched.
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
