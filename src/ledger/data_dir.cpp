#include "ledger/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvyn_key_manager_lib::ledger {
namespace {

// Closes the descriptor when the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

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
  // Read with the system's calls: a stream library read that fails part-way looks like the end of the file,
  // and a cut-off text would then be taken for a damaged one.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return corvyn::make_error(std::strerror(errno));
  std::string text;
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return corvyn::make_error(std::strerror(errno));
    }
    if (n == 0) return text;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

corvyn::Result<std::optional<std::string>> read_data_file(const std::filesystem::path& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return corvyn::make_error(std::strerror(errno));
  }
  auto text = read_whole_file(path);
  if (!text) return corvyn::make_error(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace corvyn_key_manager_lib::ledger
