#include "ledger/data_dir.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvyn_key_manager_lib::ledger {

corvyn::Result<std::filesystem::path> ensure_app_data_dir(const AppHandle& app) {
  if (!app.shell) return corvyn::make_error("アプリデータディレクトリの取得に失敗しました: no shell");
  auto dir = app.shell->app_data_dir();
  std::error_code error;
  if (std::filesystem::is_directory(dir, error)) return dir;
  std::filesystem::create_directories(dir, error);
  if (error) return corvyn::make_error(fmt::format("アプリデータディレクトリの作成に失敗しました: {}", error.message()));
  return dir;
}

corvyn::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return corvyn::make_error(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return corvyn::make_error(std::strerror(errno));
  return text.str();
}

}  // namespace corvyn_key_manager_lib::ledger
