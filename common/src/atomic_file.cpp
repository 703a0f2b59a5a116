#include "corvyn/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace corvyn {
namespace {

// As many links as the kernel follows before it answers ELOOP.
constexpr int kMaxLinkHops = 40;

Error system_error(int code) { return make_error(std::strerror(code)); }

std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".tmp-"; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id in a temporary name of `prefix` ("<prefix><pid>-<digits>"); 0 for a name of the
// earlier form without one ("<prefix><digits>"); none for a name that is not a temporary file of the target.
std::optional<pid_t> temp_name_owner(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return all_digits(rest) ? std::optional<pid_t>(0) : std::nullopt;
  const std::string_view pid_text = rest.substr(0, dash);
  if (!all_digits(pid_text) || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A name of the earlier form names no writer: it counts as abandoned once no write could still be running.
bool abandoned_long_ago(const std::filesystem::path& path) {
  constexpr auto kOldEnough = std::chrono::minutes(10);
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  return !ec && std::filesystem::file_time_type::clock::now() - written > kOldEnough;
}

// Removes the temporary files of `target` that no live writer can own: their writer process has ended.
// Another live process's file, and every file of this process, stay.
void remove_stale_temps(const std::filesystem::path& target) {
  const std::string prefix = temp_prefix(target);
  const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temp_name_owner(it->path().filename().string(), prefix);
    if (!owner) continue;
    const bool stale = *owner == 0 ? abandoned_long_ago(it->path()) : !process_alive(*owner);
    std::error_code ignored;
    if (stale && it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

// The file a write of `path` replaces: a symbolic link is followed to its target (relative to the link's
// directory), so the link stays and its target gets the new content.
Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    if (hops == kMaxLinkHops) return system_error(ELOOP);
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(target, ec);
    if (ec) return make_error(ec.message());
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
}

// Closes and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int open_next_to(const std::filesystem::path& target) {
    remove_stale_temps(target);
    // The writer's process id in the name tells every other writer whether the file may still be in use.
    const std::string prefix = temp_prefix(target) + std::to_string(::getpid()) + "-";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto candidate = target.parent_path() / (prefix + std::to_string(random()));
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

Result<void> write_file_atomically(const std::filesystem::path& requested, std::span<const std::uint8_t> bytes) {
  auto path = final_target(requested);
  if (!path) return make_error(path.error());
  TempFile temp;
  if (int error = temp.open_next_to(*path)) return system_error(error);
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
  if (::stat(path->c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(temp.fd(), existing.st_mode & 07777);
  }
  if (::fsync(temp.fd()) != 0) return system_error(errno);
  if (int error = temp.close()) return system_error(error);
  if (::rename(temp.path().c_str(), path->c_str()) != 0) return system_error(errno);
  temp.release();
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace corvyn
