// The process-wide logger: per-target levels over one rotating file.
#include "corvyn/log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "corvyn/utf8.h"
#include "log_file.h"

namespace corvyn::log {
namespace {

struct TargetLevel {
  std::string_view target;
  Level level;
};
constexpr std::array<TargetLevel, 2> kTargetLevels{{{"corvyn_key_manager_lib", Level::Info},
                                                    {"qxv_fido_core", Level::Info}}};
constexpr Level kDefaultLevel = Level::Warn;
// The ceiling while a file is installed: Debug and Trace records stop at the first check, whatever
// their target.
constexpr Level kMaxLevel = Level::Info;

// Stays at Off until install_file_log raises it, so earlier records are dropped without taking the
// lock.
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
// Serialises whole lines and rotations; the level checks never take it.
std::mutex g_mutex;
// Guarded by g_mutex; null until a file has been opened successfully.
std::unique_ptr<RotatingLogFile> g_file;

// "qxv_fido_core::a::b" is cut twice and then matches with Info. "qxv_fido_core2" has no "::" to
// cut, so it gets the default Warn.
Level level_for(std::string_view target) {
  // The entry equal to the target, else the nearest "::" ancestor, else the default.
  for (std::string_view t = target;;) {
    for (const auto& entry : kTargetLevels)
      if (entry.target == t) return entry.level;
    auto pos = t.rfind("::");
    if (pos == std::string_view::npos) return kDefaultLevel;
    t = t.substr(0, pos);
  }
}

// Larger numbers mean more detail. Relaxed order is enough because this is just a filter; the file
// pointer is read under the mutex.
bool below_max(Level level) { return static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed); }

void report_failure(std::string_view error, Level level, std::string_view target, std::string_view line) {
  // Goes to stderr because the log itself has failed. The views need not end in a null byte, so
  // each is printed with its length.
  std::fprintf(stderr, "log: dropped a %.*s record of %.*s: %.*s\n  line: %.*s",
               static_cast<int>(level_name(level).size()), level_name(level).data(), static_cast<int>(target.size()),
               target.data(), static_cast<int>(error.size()), error.data(), static_cast<int>(line.size()),
               line.data());
  if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

bool enabled(Level level, std::string_view target) {
  if (below_max(level)) return false;
  return static_cast<int>(level) <= static_cast<int>(level_for(target));
}

// Applies the ceiling but not the target's own level; that test is in enabled().
void write(Level level, std::string_view target, std::string_view message) {
  if (below_max(level)) return;
  // Declared outside the try so that the handlers can print the line if it was already built;
  // otherwise it is empty.
  std::string line;
  std::string repaired;
  try {
    // Messages carry text from outside (a file's bytes in a parse error, a key's name): the log stays UTF-8.
    if (!is_utf8(message)) message = repaired = utf8_lossy(message);
    // Held from the file check to the end of the write, so lines do not mix and the file cannot be
    // replaced midway.
    std::lock_guard lock(g_mutex);
    if (!g_file) return;
    line = fmt::format("{}[{}][{}] {}\n", log_line_stamp(g_file->local_now()), level_name(level), target, message);
    if (auto written = g_file->write_line(line); !written) report_failure(written.error(), level, target, line);
  } catch (const std::exception& e) {
    report_failure(e.what(), level, target, line);
  } catch (...) {
    report_failure("unknown failure", level, target, line);
  }
}

void write_formatted(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  if (below_max(level)) return;
  std::string message;
  try {
    message = fmt::vformat(format, args);
  } catch (const std::exception& e) {
    // There is no finished message to show, so the raw format string stands in for it.
    report_failure(e.what(), level, target, std::string_view(format.data(), format.size()));
    return;
  }
  write(level, target, message);
}

Result<void> install_file_log(const FileLogConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config.directory, ec);
  if (ec) return make_error(fmt::format("cannot create {}: {}", config.directory.string(), ec.message()));
  // Opened before the lock is taken and published after success, so a failed install leaves the
  // previous file and level in place.
  auto file = std::make_unique<RotatingLogFile>(config);
  if (auto opened = file->open_at_start(); !opened) return opened;
  std::lock_guard lock(g_mutex);
  g_file = std::move(file);
  // Raised once the file is in place, so that records passing the level check find it.
  g_max_level.store(static_cast<int>(kMaxLevel));
  return {};
}

// The file stays open; just the level check closes. A later install_file_log turns logging on
// again.
void disable_all() { g_max_level.store(static_cast<int>(Level::Off)); }

}  // namespace corvyn::log
