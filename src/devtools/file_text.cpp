#include "devtools/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "corvyn/utf8.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Closes the descriptor when the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string file_read_error(const std::string& path, const std::string& detail) {
  return fmt::format("ファイル '{}' の読み込みに失敗しました: {}", path, detail);
}

corvyn::Result<std::string> read_file_text(const std::string& path) {
  auto fail = [&](const std::string& detail) { return corvyn::make_error(file_read_error(path, detail)); };
  // Non-blocking, so that opening a pipe does not wait for a writer; regular files ignore the flag.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return fail(os_error(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fail(os_error(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");

  std::string text;
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxTextFileBytes) {
      return fail(fmt::format("ファイルが大きすぎます ({} MiB を超えています)", kMaxTextFileBytes >> 20));
    }
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (!corvyn::is_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace corvyn_key_manager_lib::devtools
