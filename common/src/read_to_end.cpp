/*
 * Reads a descriptor to its end, retrying interrupted calls; a chunk that would pass the cap is
 * dropped whole, and bytes must not start longer than cap, because the subtraction is unsigned.
 */
#include "corvyn/read_to_end.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace corvyn {

OwnedDescriptor::~OwnedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

ReadEnd read_to_end(int fd, std::string& bytes, std::size_t cap) {
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, false};
    }
    if (n == 0) return {};
    if (static_cast<std::size_t>(n) > cap - bytes.size()) return {0, true};
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace corvyn
