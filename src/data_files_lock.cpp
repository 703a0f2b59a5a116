#include "data_files_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace corvyn_key_manager_lib {
namespace {

// Opens (creating it when missing) the lock file of that name in the data directory. A data directory this
// user may only read still gets a descriptor to lock, as long as the file is there.
int open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

corvyn::Result<DataDirLock> take(const AppHandle& app, std::mutex& mutex, std::string_view file_name) {
  auto fail = [](const std::string& reason) {
    return corvyn::make_error(fmt::format("データファイルのロックに失敗しました: {}", reason));
  };
  const auto dir = app.shell ? app.shell->app_data_dir() : std::filesystem::path();
  if (dir.empty()) return fail("no application data directory");
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  std::unique_lock in_process(mutex);
  const int fd = open_lock_file(dir / file_name);
  if (fd < 0) return fail(std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    return fail(std::strerror(code));
  }
  return DataDirLock(std::move(in_process), fd);
}

}  // namespace

DataDirLock::DataDirLock(std::unique_lock<std::mutex> in_process, int lock_file)
    : in_process_(std::move(in_process)), lock_file_(lock_file) {}

DataDirLock::DataDirLock(DataDirLock&& other) noexcept
    : in_process_(std::move(other.in_process_)), lock_file_(other.lock_file_) {
  other.lock_file_ = -1;
}

DataDirLock::~DataDirLock() {
  // Closing the only descriptor of the open file releases the advisory lock; the mutex goes after it.
  if (lock_file_ >= 0) ::close(lock_file_);
}

corvyn::Result<DataDirLock> lock_data_files(const AppHandle& app) {
  static std::mutex mutex;
  return take(app, mutex, "data-files.lock");
}

corvyn::Result<DataDirLock> lock_registrations(const AppHandle& app) {
  static std::mutex mutex;
  return take(app, mutex, "registration.lock");
}

}  // namespace corvyn_key_manager_lib
