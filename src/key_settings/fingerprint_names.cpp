#include "key_settings/fingerprint_names.h"

#include <fmt/format.h>

#include <functional>
#include <system_error>

#include "corvyn/atomic_file.h"
#include "corvyn/json.h"
#include "corvyn/json_read.h"
#include "corvyn/log.h"
#include "data_files_lock.h"
#include "ledger/data_dir.h"

namespace corvyn_key_manager_lib::key_settings {
namespace {

constexpr const char* kFileName = "fingerprints.json";
// How many set-aside copies (.bak, .bak.1, ...) may pile up before a damaged file blocks every change.
constexpr int kMaxSetAsideCopies = 1000;

// The map to change: the stored one, or an empty one after moving a damaged file aside, so that the next
// write cannot destroy names someone may still recover by hand. A file that cannot be read fails the change.
corvyn::Result<FingerprintNames> load_for_change(const std::filesystem::path& path) {
  auto stored = read_stored_fingerprint_names(path);
  if (!stored) return corvyn::make_error(stored.error());
  if (!stored->damaged) return std::move(stored->names);
  if (auto aside = set_aside_unreadable_names(path, *stored->damaged); !aside) return corvyn::make_error(aside.error());
  return FingerprintNames{};
}

corvyn::Result<void> change_names(const AppHandle& app, const std::function<void(FingerprintNames&)>& change) {
  auto path = fingerprints_json_path(app);
  if (!path) return corvyn::make_error(path.error());
  auto lock = lock_data_files(app);
  if (!lock) return corvyn::make_error(lock.error());
  auto names = load_for_change(*path);
  if (!names) return corvyn::make_error(names.error());
  change(*names);
  auto text = fingerprint_names_to_json(*names);
  if (!text) return corvyn::make_error(fmt::format("JSON シリアライズに失敗しました: {}", text.error()));
  if (auto written = corvyn::write_file_atomically(*path, *text); !written) {
    return corvyn::make_error(fmt::format("fingerprints.json の書き込みに失敗しました: {}", written.error()));
  }
  return {};
}

}  // namespace

corvyn::Result<void> set_aside_unreadable_names(const std::filesystem::path& path, std::string_view reason) {
  // The first free name of fingerprints.json.bak, .bak.1, .bak.2, ...: an earlier copy is never replaced.
  // The caller holds the data-file lock, so no other writer of the program takes the name meanwhile.
  std::filesystem::path backup;
  for (int n = 0; n < kMaxSetAsideCopies && backup.empty(); ++n) {
    auto candidate = path;
    candidate += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
    std::error_code probe;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, probe))) backup = candidate;
  }
  if (backup.empty()) {
    return corvyn::make_error(fmt::format("{}（退避先の {}.bak.* がすべて使われています）", reason, path.string()));
  }
  std::error_code error;
  std::filesystem::rename(path, backup, error);
  if (error) {
    return corvyn::make_error(fmt::format("{}（{} への退避にも失敗しました: {}）", reason, backup.string(),
                                          error.message()));
  }
  corvyn::log::warn(kFingerprintNamesTarget, "{}; the file was moved to {}", reason, backup.string());
  return {};
}

corvyn::Result<std::filesystem::path> fingerprints_json_path(const AppHandle& app) {
  const auto dir = app.shell ? app.shell->app_data_dir() : std::filesystem::path();
  if (dir.empty()) {
    return corvyn::make_error("アプリデータディレクトリの取得に失敗しました: no application data directory");
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return corvyn::make_error(fmt::format("アプリデータディレクトリの作成に失敗しました: {}", error.message()));
  return dir / kFileName;
}

corvyn::Result<StoredFingerprintNames> read_stored_fingerprint_names(const std::filesystem::path& path) {
  auto text = ledger::read_data_file(path);
  if (!text) return corvyn::make_error(fmt::format("fingerprints.json の読み込みに失敗しました: {}", text.error()));
  if (!*text) return StoredFingerprintNames{};
  auto names = parse_fingerprint_names(**text);
  if (!names) {
    return StoredFingerprintNames{{}, fmt::format("fingerprints.json のパースに失敗しました: {}", names.error())};
  }
  return StoredFingerprintNames{std::move(*names), std::nullopt};
}

corvyn::Result<FingerprintNames> load_fingerprint_names(const AppHandle& app) {
  auto path = fingerprints_json_path(app);
  if (!path) return corvyn::make_error(path.error());
  auto stored = read_stored_fingerprint_names(*path);
  if (!stored) return corvyn::make_error(stored.error());
  if (stored->damaged) return corvyn::make_error(*stored->damaged);
  return std::move(stored->names);
}

corvyn::Result<FingerprintNames> parse_fingerprint_names(std::string_view text) {
  // The bounded reader keeps the last of duplicate members, as the file's readers expect.
  auto parsed = corvyn::parse_json_bounded(text, corvyn::kMaxJsonDepth);
  if (!parsed) return corvyn::make_error(parsed.error());
  const corvyn::Json& value = *parsed;
  if (!value.is_object()) return corvyn::make_error(corvyn::invalid_type(value, "a map"));
  FingerprintNames names;
  for (const auto& [id, name] : value.items()) {
    if (!name.is_string()) {
      return corvyn::make_error(
          fmt::format("member {}: {}", corvyn::quoted_text(id), corvyn::invalid_type(name, "a string")));
    }
    names[id] = name.get<std::string>();
  }
  return names;
}

corvyn::Result<std::string> fingerprint_names_to_json(const FingerprintNames& names) {
  if (names.empty()) return std::string("{}");
  // The map is already ordered; nlohmann::json keeps that order and finds members without a linear search.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [id, name] : names) object.emplace(id, name);
  try {
    return object.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return corvyn::make_error(e.what());
  }
}

corvyn::Result<void> store_fingerprint_name(const AppHandle& app, std::string_view template_id, std::string_view name) {
  return change_names(app, [&](FingerprintNames& names) { names[std::string(template_id)] = std::string(name); });
}

void remove_fingerprint_name(const AppHandle& app, std::string_view template_id) {
  auto removed = change_names(app, [&](FingerprintNames& names) { names.erase(std::string(template_id)); });
  if (!removed) corvyn::log::warn(kFingerprintNamesTarget, "Removing a fingerprint name failed: {}", removed.error());
}

}  // namespace corvyn_key_manager_lib::key_settings
