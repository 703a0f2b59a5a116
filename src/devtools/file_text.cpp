/*
 * Opens a path, checks what kind of file it got, reads it up to a cap and accepts only UTF-8. The
 * checks use the open descriptor, not the path, so the file examined is the one that is read.
 */
#include "devtools/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "corvyn/read_to_end.h"
#include "corvyn/utf8.h"

namespace corvyn_key_manager_lib::devtools {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace

std::string file_read_error(const std::string& path, const std::string& detail) {
  return fmt::format("ファイル '{}' の読み込みに失敗しました: {}", path, detail);
}

corvyn::Result<std::string> read_file_text(const std::string& path) {
  auto fail = [&](const std::string& detail) { return corvyn::make_error(file_read_error(path, detail)); };
  // Non-blocking, so that opening a pipe does not wait for a writer; regular files ignore the flag.
  corvyn::OwnedDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.get() < 0) return fail(os_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
  // Opening a directory read-only succeeds, so its error is supplied by hand to read like a system
  // one.
  if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");

  std::string text;
  const auto end = corvyn::read_to_end(file.get(), text, kMaxTextFileBytes);
  if (end.error != 0) return fail(os_error(end.error));
  // The shift turns bytes back into MiB: 16777216 >> 20 is 16.
  if (end.over_cap) return fail(fmt::format("ファイルが大きすぎます ({} MiB を超えています)", kMaxTextFileBytes >> 20));
  if (!corvyn::is_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace corvyn_key_manager_lib::devtools
