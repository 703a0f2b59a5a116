// Minimal logger: level rule and line format. File rotation and pruning are added next.
#include "corvyn/log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

namespace corvyn::log {
namespace {

struct TargetLevel {
  std::string_view target;
  Level level;
};
constexpr std::array<TargetLevel, 2> kTargetLevels{{{"corvyn_key_manager_lib", Level::Info},
                                                    {"qxv_fido_core", Level::Info}}};
constexpr Level kDefaultLevel = Level::Warn;

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
std::mutex g_mutex;
std::ofstream g_file;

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
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  return static_cast<int>(level) <= static_cast<int>(level_for(target));
}

void write(Level level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  std::string line = fmt::format("{}[{}][{}] {}\n", stamp, level_name(level), target, message);
  std::lock_guard lock(g_mutex);
  if (!g_file.is_open()) return;
  g_file << line;
  g_file.flush();
}

Result<void> install_file_log(const FileLogConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config.directory, ec);
  if (ec) return make_error(ec.message());
  std::lock_guard lock(g_mutex);
  g_file.open(config.directory / "app.log", std::ios::app);
  if (!g_file) return make_error("cannot open app.log");
  g_max_level.store(static_cast<int>(Level::Info));
  return {};
}

void disable_all() { g_max_level.store(static_cast<int>(Level::Off)); }

}  // namespace corvyn::log
