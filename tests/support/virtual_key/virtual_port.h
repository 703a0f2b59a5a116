#pragma once
// The input-report queue of one open connection to a virtual key (every open handle sees every report,
// as with hidraw). Closed when its connection closes or the key is unplugged.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "corvyn/result.h"

namespace virtual_key {

class VirtualPort {
 public:
  explicit VirtualPort(std::uint64_t generation) : generation_(generation) {}
  std::uint64_t generation() const { return generation_; }
  void push(const std::vector<std::uint8_t>& packet);
  void close();
  // Copies one report into `buffer`; 0 when none arrived within `timeout_ms` (negative: wait until one does).
  corvyn::Result<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms);

 private:
  static constexpr std::size_t kCapacity = 4096;  // reports kept unread, as a kernel buffer would
  const std::uint64_t generation_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool closed_ = false;
};

}  // namespace virtual_key
