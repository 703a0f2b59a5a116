#pragma once
// The one process-wide logger: module-path targets, per-target levels, one rotating file app.log.
//
//   corvyn::log::info("corvyn_key_manager_lib::device::client", "Request: {}", name);
//
// Lines read "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message". Logging never throws and never fails the
// code that logs; a line that cannot be written is reported on standard error and dropped.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "corvyn/date_time.h"
#include "corvyn/result.h"

namespace corvyn::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// True when a record of `level` for `target` would be written: the level of the per-target entry equal to
// the target or to its nearest "::" ancestor applies, else the default level (Warn).
bool enabled(Level level, std::string_view target);

// Formats and writes one record (no level check beyond the process-wide maximum).
void write(Level level, std::string_view target, std::string_view message);

// Formats the message and writes the record; a failure to format is reported like a failed write.
void write_formatted(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write_formatted(level, target, fmt::string_view(format), fmt::make_format_args(args...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}

struct FileLogConfig {
  std::filesystem::path directory;      // created with its parents when missing
  std::uint64_t max_bytes = 1'048'576;  // rotation threshold of app.log
  std::size_t keep = 5;                 // dated files kept (.bak files count too)
  std::shared_ptr<WallClock> clock;     // time of lines and rotated names; nullptr: process_wall_clock()
};

// Opens app.log in the directory (rotating it when already at the maximum size, pruning dated files) and
// makes it the process's log output with maximum level Info. Until then records go nowhere. Installing
// again closes the previous file and continues in the new directory.
//
// Files in the directory: app.log, the current file; app_<key>.log, a rotated file named after the local
// date and time of its rotation (key "YYYY-MM-DD_HH-MM-SS"); app_<key>.log.bak, a rotated file that a
// second rotation within the same second moved aside. Rotated files of both kinds count towards `keep`
// and are deleted oldest first, ordered by key (byte order) and, for one key, the .bak before the other.
// No other file is ever touched.
Result<void> install_file_log(const FileLogConfig& config);

// Switches every log line off for the rest of the process.
void disable_all();

}  // namespace corvyn::log
