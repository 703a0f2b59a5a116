#pragma once
// Reading a file whole with the system's calls: a stream library's read that fails part-way looks like the
// end of the file, and a cut-off text would then be taken for a damaged one.
#include <cstddef>
#include <limits>
#include <string>

namespace corvyn {

// An open descriptor, closed when it goes out of scope (a negative one is no descriptor).
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor();
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// How read_to_end stopped.
struct ReadEnd {
  int error = 0;          // the errno of a read that failed; 0 when none did
  bool over_cap = false;  // the next chunk would have taken the bytes past the cap
};

// Appends what is left of `fd` to `bytes` in 64 KiB reads, retrying a read that an interrupt cut short, until
// the end, a failed read, or a chunk that would take `bytes` past `cap` (that chunk is not appended).
ReadEnd read_to_end(int fd, std::string& bytes, std::size_t cap = std::numeric_limits<std::size_t>::max());

}  // namespace corvyn
