/*
 * Hands reports from the thread that pushes them to the one that reads them, through a deque
 * guarded by a mutex; when it is full the oldest report gives way, so a push never waits for room.
 */
#include "virtual_key/virtual_port.h"

#include <algorithm>
#include <chrono>

namespace virtual_key {

void VirtualPort::push(const std::vector<std::uint8_t>& packet) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (queue_.size() >= kCapacity) queue_.pop_front();
  queue_.push_back(packet);
  cv_.notify_all();
}

void VirtualPort::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

corvyn::Result<std::size_t> VirtualPort::read(std::span<std::uint8_t> buffer, int timeout_ms) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return closed_ || !queue_.empty(); };
  if (timeout_ms < 0) {
    cv_.wait(lock, ready);
  } else {
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
  // Tested before closed_, so reports queued before the close are still delivered and the error
  // comes only after them.
  if (!queue_.empty()) {
    const auto& packet = queue_.front();
    const std::size_t n = std::min(buffer.size(), packet.size());
    std::copy_n(packet.begin(), n, buffer.begin());
    queue_.pop_front();
    return n;
  }
  if (closed_) return corvyn::make_error("device disconnected");
  return std::size_t{0};
}

}  // namespace virtual_key
