#pragma once
// The rotating file behind the logger: app.log and its dated predecessors in one directory.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvyn/log.h"

namespace corvyn::log {

class RotatingLogFile {
 public:
  explicit RotatingLogFile(FileLogConfig config);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Opens app.log, rotates it when it already holds the maximum size or more, and prunes the dated files.
  Result<void> open_at_start();
  // Writes one whole line, rotating first when it would take a non-empty file past the maximum size.
  Result<void> write_line(std::string_view line);
  // The local date and time on the configured wall clock.
  DateTime local_now() const;

 private:
  Result<void> open_current();
  void close_current();
  Result<void> rotate();
  Result<void> prune(std::size_t count);

  FileLogConfig config_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace corvyn::log
