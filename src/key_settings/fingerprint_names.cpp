#include "key_settings/fingerprint_names.h"

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>

#include "corvyn/atomic_file.h"
#include "corvyn/json.h"
#include "corvyn/json_read.h"
#include "corvyn/log.h"
#include "data_files_lock.h"

namespace corvyn_key_manager_lib::key_settings {
namespace {

constexpr const char* kFileName = "fingerprints.json";

corvyn::Result<FingerprintNames> read_file(const std::filesystem::path& path) {
  std::error_code exists_error;
  if (!std::filesystem::exists(path, exists_error)) return FingerprintNames{};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    const auto reason = std::error_code(errno, std::generic_category()).message();
    return corvyn::make_error(fmt::format("fingerprints.json の読み込みに失敗しました: {}", reason));
  }
  auto names = parse_fingerprint_names(text.str());
  if (!names) return corvyn::make_error(fmt::format("fingerprints.json のパースに失敗しました: {}", names.error()));
  return names;
}

// The map to change: the stored one, or an empty one after moving an unreadable file aside to
// fingerprints.json.bak, so that the next write cannot destroy names someone may still recover by hand.
corvyn::Result<FingerprintNames> load_for_change(const std::filesystem::path& path) {
  auto names = read_file(path);
  if (names) return names;
  if (auto aside = set_aside_unreadable_names(path, names.error()); !aside) return corvyn::make_error(aside.error());
  return FingerprintNames{};
}

corvyn::Result<void> change_names(const AppHandle& app, const std::function<void(FingerprintNames&)>& change) {
  auto path = fingerprints_json_path(app);
  if (!path) return corvyn::make_error(path.error());
  std::lock_guard lock(data_files_mutex());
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
  auto backup = path;
  backup += ".bak";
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

corvyn::Result<FingerprintNames> load_fingerprint_names(const AppHandle& app) {
  auto path = fingerprints_json_path(app);
  if (!path) return corvyn::make_error(path.error());
  return read_file(*path);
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
