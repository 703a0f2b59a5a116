#include "corvyn/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace corvyn {
namespace {

Error system_error(int code) { return make_error(std::strerror(code)); }

// Closes and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int open_next_to(const std::filesystem::path& target) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto name = "." + target.filename().string() + ".tmp-" + std::to_string(random());
      auto candidate = target.parent_path() / name;
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }
  void release() { path_.clear(); }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  TempFile temp;
  if (int error = temp.open_next_to(path)) return system_error(error);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (written == 0) return system_error(EIO);
    done += static_cast<std::size_t>(written);
  }
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(temp.fd(), existing.st_mode & 07777);
  }
  if (::fsync(temp.fd()) != 0) return system_error(errno);
  if (int error = temp.close()) return system_error(error);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return system_error(errno);
  temp.release();
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace corvyn
