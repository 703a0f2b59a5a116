/*
 * Appends lines to app.log, renames it to a dated name when the next line would pass the size
 * limit, and deletes the oldest dated files beyond the number to keep. The open descriptor and the
 * running size change together, and a descriptor of -1 means closed. The class does no locking of
 * its own: the logger calls write_line under its mutex. A failed step returns an error and leaves
 * the file closed or open, and the next write carries on from that state.
 */
#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace corvyn::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCurrentName = "app.log";
constexpr std::string_view kDatedPrefix = "app_";
constexpr std::string_view kDatedSuffix = ".log";
constexpr std::string_view kBakSuffix = ".bak";

std::string errno_text(int error) { return std::generic_category().message(error); }

// A rotated file: "app_<key>.log", or the same followed by ".bak" (moved aside by a second rotation in
// the same second, so older than the plain file of its key).
struct DatedFile {
  std::string name;
  std::string key;
  bool bak = false;
};

// "app_2024-05-01_10-00-00.log.bak" gives the key "2024-05-01_10-00-00" with bak set. The key is
// not checked to be a time. "app.log" lacks the underscore, so pruning does not pick the current
// file.
std::optional<DatedFile> as_dated_file(const std::string& name) {
  std::string_view rest = name;
  bool bak = rest.ends_with(kBakSuffix);
  if (bak) rest.remove_suffix(kBakSuffix.size());
  if (rest.size() < kDatedPrefix.size() + kDatedSuffix.size() || !rest.starts_with(kDatedPrefix) ||
      !rest.ends_with(kDatedSuffix))
    return std::nullopt;
  rest.remove_prefix(kDatedPrefix.size());
  rest.remove_suffix(kDatedSuffix.size());
  return DatedFile{name, std::string(rest), bak};
}

bool is_regular_file_no_follow(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link does not count as a regular file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

RotatingLogFile::RotatingLogFile(FileLogConfig config) : config_(std::move(config)) {}

RotatingLogFile::~RotatingLogFile() { close_current(); }

DateTime RotatingLogFile::local_now() const {
  auto clock = config_.clock ? config_.clock : process_wall_clock();
  return to_local(clock->now());
}

Result<void> RotatingLogFile::open_at_start() {
  if (auto opened = open_current(); !opened) return opened;
  // A file left full by an earlier run is rotated before the first line. The prune that follows
  // also applies a keep count that has since been lowered.
  if (size_ >= config_.max_bytes)
    if (auto rotated = rotate(); !rotated) return rotated;
  return prune(config_.keep);
}

Result<void> RotatingLogFile::write_line(std::string_view line) {
  // The file is closed here after a failed rotation, so each later write tries to open it again.
  if (fd_ < 0)
    if (auto opened = open_current(); !opened) return opened;
  // With a limit of 100, 80 + 20 still fits but 90 + 20 rotates first. The size_ > 0 test lets a
  // line longer than the limit go into an empty file, where rotating would gain nothing.
  if (size_ > 0 && size_ + line.size() > config_.max_bytes)
    if (auto rotated = rotate(); !rotated) return rotated;
  while (!line.empty()) {
    ssize_t written = ::write(fd_, line.data(), line.size());
    // Interrupted by a signal before any byte was written, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return make_error(fmt::format("write to {} failed: {}", kCurrentName, errno_text(errno)));
    if (written == 0) return make_error(fmt::format("write to {} wrote nothing", kCurrentName));
    // A write may take just part of the line; counting each part keeps the size right even if the
    // next one fails.
    size_ += static_cast<std::uint64_t>(written);
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> RotatingLogFile::open_current() {
  close_current();
  fs::path path = config_.directory / kCurrentName;
  // Append mode keeps the existing content and puts every write at the end of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return make_error(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return make_error(fmt::format("cannot measure {}: {}", path.string(), errno_text(error)));
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

void RotatingLogFile::close_current() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

Result<void> RotatingLogFile::rotate() {
  // Closed before the renames, so an early return below leaves fd_ at -1 and write_line will
  // reopen.
  close_current();
  fs::path current = config_.directory / kCurrentName;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(current, ec))) {
    // Make room for the file about to be added.
    if (auto pruned = prune(std::max<std::size_t>(config_.keep, 1) - 1); !pruned) return pruned;
    fs::path dated = config_.directory / fmt::format("app_{}.log", log_file_stamp(local_now()));
    // The stamp has one-second resolution, so a second rotation within that second finds its name
    // taken and moves the older file to ".bak".
    if (is_regular_file_no_follow(dated)) {
      fs::path bak = fs::path(dated.string() + std::string(kBakSuffix));
      fs::rename(dated, bak, ec);
      if (ec) return make_error(fmt::format("cannot move {} aside: {}", dated.filename().string(), ec.message()));
    }
    fs::rename(current, dated, ec);
    if (ec) return make_error(fmt::format("cannot rotate {}: {}", kCurrentName, ec.message()));
  }
  return open_current();
}

// Leaves at most count dated files. rotate passes one less than keep because it is about to add
// one: keep 5 prunes to 4. Its max with 1 stops a keep of 0 from wrapping round.
Result<void> RotatingLogFile::prune(std::size_t count) {
  std::error_code ec;
  std::vector<DatedFile> dated;
  for (fs::directory_iterator it(config_.directory, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one entry whose type cannot be read does not end the listing.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    if (auto file = as_dated_file(it->path().filename().string())) dated.push_back(std::move(*file));
  }
  if (ec) return make_error(fmt::format("cannot list {}: {}", config_.directory.string(), ec.message()));
  // Also keeps the unsigned subtraction below from wrapping.
  if (dated.size() <= count) return {};
  // Oldest first: by key in byte order; for one key the .bak is the earlier rotation.
  std::sort(dated.begin(), dated.end(), [](const DatedFile& a, const DatedFile& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.bak && !b.bak;
  });
  // With 7 files and a count of 5, the first two in sorted order are deleted.
  for (std::size_t i = 0; i < dated.size() - count; ++i) {
    fs::remove(config_.directory / dated[i].name, ec);
    if (ec) return make_error(fmt::format("cannot delete {}: {}", dated[i].name, ec.message()));
  }
  return {};
}

}  // namespace corvyn::log
