#include "corvyn/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace corvyn {
namespace {

Error system_error(int code) { return make_error(std::strerror(code)); }

// The temporary files this process is writing now. A writer killed mid-write leaves its temporary file
// behind; the next write of the same target removes such leftovers, but never one of these.
std::mutex g_in_flight_mutex;
std::set<std::string> g_in_flight;

std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".tmp-"; }

// A name this writer gives its temporary files: the prefix, then decimal digits.
bool is_temp_name_of(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporary files of `target` left by writers that did not finish; the caller holds the mutex.
void remove_stale_temps(const std::filesystem::path& target) {
  const std::string prefix = temp_prefix(target);
  const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name_of(name, prefix) || g_in_flight.contains(it->path().string())) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

// Closes and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    forget();
  }
  int open_next_to(const std::filesystem::path& target) {
    std::lock_guard lock(g_in_flight_mutex);
    remove_stale_temps(target);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = target.parent_path() / (temp_prefix(target) + std::to_string(random()));
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = candidate;
        registered_ = candidate.string();
        g_in_flight.insert(registered_);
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
  void forget() {
    if (registered_.empty()) return;
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(registered_);
  }

  int fd_ = -1;
  std::filesystem::path path_;
  std::string registered_;  // the name in g_in_flight, until the file is renamed or removed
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
