/*
 * Keeps the model database index in memory and handles its files on disk. The first load reads and
 * parses mds.json and remembers the outcome, even a failure, for that data directory; an update
 * replaces the held index by installing a new one. Both go through one slot guarded by its mutex,
 * and callers receive shared pointers to constant data. Reading the file afresh bypasses the slot.
 */
#include "mds/mds_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "corvyn/atomic_file.h"
#include "corvyn/date_time.h"

namespace corvyn_key_manager_lib::mds {
namespace {

// The loaded index together with the data directory it was read from. The program has one data
// directory, so in the application this reads mds.json once per process.
struct CacheSlot {
  std::mutex mutex;
  bool loaded = false;
  std::filesystem::path data_dir;
  SharedMdsCache cache;
};

CacheSlot& cache_slot() {
  static CacheSlot slot;
  return slot;
}

corvyn::Result<std::filesystem::path> data_file(const AppHandle& app, const char* name) {
  if (!app.shell) return corvyn::make_error("アプリデータフォルダを取得できません: no application shell");
  auto dir = app.shell->app_data_dir();
  if (dir.empty()) return corvyn::make_error("アプリデータフォルダを取得できません: no data directory");
  return dir / name;
}

// A file that cannot be opened, read or parsed gives null alike, so callers cannot tell the causes
// apart.
SharedMdsCache read_cache_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return nullptr;
  auto cache = parse_mds_cache(text.str());
  if (!cache) return nullptr;
  return std::make_shared<const MdsCache>(std::move(*cache));
}

// Lower case is enough because mds_lookup_key lowers the letters before testing.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<std::string> mds_lookup_key(std::string_view aaguid) {
  std::string key;
  key.reserve(32);
  for (char c : aaguid) {
    if (c == '-') continue;
    // A 33rd character is refused before it is stored, so the key never outgrows its reserved 32.
    if (key.size() == 32) return std::nullopt;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (key.size() != 32 || !std::all_of(key.begin(), key.end(), is_hex_digit)) return std::nullopt;
  if (std::all_of(key.begin(), key.end(), [](char c) { return c == '0'; })) return std::nullopt;
  return key;
}

corvyn::Result<std::filesystem::path> mds_jwt_path(const AppHandle& app) { return data_file(app, "mds.jwt"); }
corvyn::Result<std::filesystem::path> mds_json_path(const AppHandle& app) { return data_file(app, "mds.json"); }

SharedMdsCache load_mds_cache(const AppHandle& app) {
  auto path = mds_json_path(app);
  auto& slot = cache_slot();
  // The lock is held while the file is read, so threads asking at the same time wait for one read
  // instead of each doing their own.
  std::lock_guard lock(slot.mutex);
  // Without a data directory the path is empty, and the null result is remembered under that empty
  // path.
  const auto dir = path ? path->parent_path() : std::filesystem::path();
  if (slot.loaded && slot.data_dir == dir) return slot.cache;
  slot.cache = path ? read_cache_file(*path) : nullptr;
  slot.data_dir = dir;
  slot.loaded = true;
  return slot.cache;
}

SharedMdsCache read_mds_cache_file(const AppHandle& app) {
  auto path = mds_json_path(app);
  return path ? read_cache_file(*path) : nullptr;
}

void install_mds_cache(const AppHandle& app, SharedMdsCache cache) {
  auto path = mds_json_path(app);
  auto& slot = cache_slot();
  std::lock_guard lock(slot.mutex);
  slot.data_dir = path ? path->parent_path() : std::filesystem::path();
  slot.loaded = true;
  // Callers still holding the previous index keep it alive through their own shared pointer.
  slot.cache = std::move(cache);
}

corvyn::Result<MdsCache> parse_mds_cache(std::string_view text) {
  auto json = corvyn::parse_json_strict(text);
  if (!json) return corvyn::make_error(json.error());
  return read_cache(*json);
}

std::string serialize_mds_cache(const MdsCache& cache) {
  // Texts taken from a download may hold invalid UTF-8 only if the download was not UTF-8, which the
  // update refuses; replacing keeps the writer from throwing all the same.
  return to_json(cache).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

MdsStatus mds_status_from_cache(const MdsCache* cache, std::string_view today) {
  MdsStatus status;
  if (!cache) return status;
  status.available = true;
  status.no = cache->no;
  status.next_update = cache->next_update;
  status.fetched_at = cache->fetched_at;
  status.entry_count = cache->entries.size();
  // Comparing as text gives date order because both are expected as year-month-day with zero
  // padding. A next update dated today is not yet stale, and an empty date never is.
  status.is_stale = !cache->next_update.empty() && std::string_view(cache->next_update) < today;
  if (!cache->legal_header.empty()) status.legal_header = cache->legal_header;
  return status;
}

std::string today_utc_date() {
  const auto now = corvyn::to_utc(corvyn::process_wall_clock()->now());
  // The padding matters for that comparison: without it "2024-9-01" would sort after "2024-10-01".
  return fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
}

corvyn::Result<void> write_mds_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent to create, so this step is skipped.
  if (auto parent = path.parent_path(); !parent.empty()) {
    // The error_code form reports file system failures as a value, so they can be returned rather
    // than thrown.
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return corvyn::make_error(fmt::format("保存先フォルダを作成できません: {}", error.message()));
  }
  auto written = corvyn::write_file_atomically(path, bytes);
  if (!written) return corvyn::make_error(fmt::format("ファイルを保存できません: {}", written.error()));
  return {};
}

}  // namespace corvyn_key_manager_lib::mds
