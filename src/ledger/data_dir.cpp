/*
 * Finds or creates the application data directory and reads files in full, turning system failures
 * into error results. The optional read keeps a file that does not exist apart from one that
 * cannot be read, which lets a caller start empty only in the first case.
 */
#include "ledger/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "corvyn/read_to_end.h"

namespace corvyn_key_manager_lib::ledger {

corvyn::Result<std::filesystem::path> ensure_app_data_dir(const AppHandle& app) {
  if (!app.shell) return corvyn::make_error("アプリデータディレクトリの取得に失敗しました: no shell");
  auto dir = app.shell->app_data_dir();
  std::error_code error;
  // A failed check is not reported here; it falls through to the creation, whose own outcome
  // replaces the error code.
  if (std::filesystem::is_directory(dir, error)) return dir;
  std::filesystem::create_directories(dir, error);
  if (error) return corvyn::make_error(fmt::format("アプリデータディレクトリの作成に失敗しました: {}", error.message()));
  return dir;
}

corvyn::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  corvyn::OwnedDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.get() < 0) return corvyn::make_error(std::strerror(errno));
  std::string text;
  const auto end = corvyn::read_to_end(file.get(), text);
  if (end.error != 0) return corvyn::make_error(std::strerror(end.error));
  return text;
}

corvyn::Result<std::optional<std::string>> read_data_file(const std::filesystem::path& path) {
  struct stat entry {};
  // lstat looks at the name itself without following a link. A file that vanishes between this
  // check and the open is an error, not none.
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return corvyn::make_error(std::strerror(errno));
  }
  auto text = read_whole_file(path);
  if (!text) return corvyn::make_error(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace corvyn_key_manager_lib::ledger
