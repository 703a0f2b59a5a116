#include "data_files_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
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

// True when `path` still names the file open as `fd`. A lock on a file no longer there keeps no one out.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Waits for the exclusive advisory lock on `fd`; answers 0 or the errno of the failure.
int lock_exclusively(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string lock_failure(std::string_view reason) {
  return fmt::format("データファイルのロックに失敗しました: {}", reason);
}

// The lock file at `path`, locked; taken again when the file was removed or replaced while this caller
// waited for it.
corvyn::Result<int> lock_file_at(const std::filesystem::path& path) {
  for (;;) {
    const int fd = open_lock_file(path);
    if (fd < 0) return corvyn::make_error(lock_failure(std::strerror(errno)));
    if (const int code = lock_exclusively(fd); code != 0) {
      ::close(fd);
      return corvyn::make_error(lock_failure(std::strerror(code)));
    }
    if (still_named(fd, path)) return fd;
    ::close(fd);
  }
}

// The data directory itself, locked: unlike a lock file, nothing can delete or replace it under a holder
// while it holds the data files. None when the file system locks no directories (NFS without local locks
// takes exclusive locks only on files open for writing).
std::optional<int> lock_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (lock_exclusively(fd) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

// The data directory, created when missing.
corvyn::Result<std::filesystem::path> data_dir(const AppHandle& app) {
  const auto dir = app.shell ? app.shell->app_data_dir() : std::filesystem::path();
  if (dir.empty()) return corvyn::make_error(lock_failure("no application data directory"));
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return corvyn::make_error(lock_failure(error.message()));
  return dir;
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
  auto dir = data_dir(app);
  if (!dir) return corvyn::make_error(dir.error());
  std::unique_lock in_process(mutex);
  if (auto locked = lock_directory(*dir)) return DataDirLock(std::move(in_process), *locked);
  auto fd = lock_file_at(*dir / "data-files.lock");
  if (!fd) return corvyn::make_error(fd.error());
  return DataDirLock(std::move(in_process), *fd);
}

corvyn::Result<DataDirLock> lock_registrations(const AppHandle& app) {
  static std::mutex mutex;
  auto dir = data_dir(app);
  if (!dir) return corvyn::make_error(dir.error());
  std::unique_lock in_process(mutex);
  auto fd = lock_file_at(*dir / "registration.lock");
  if (!fd) return corvyn::make_error(fd.error());
  return DataDirLock(std::move(in_process), *fd);
}

}  // namespace corvyn_key_manager_lib
