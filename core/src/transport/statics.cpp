/*
 * Defines the process-wide locks, flags and counters, all constant-initialised, so other static
 * initialisers can already use them.
 */
#include "transport/statics.h"

namespace qxv_fido_core::fido {

constinit std::mutex HID_LOCK;
constinit SelectedDevice SELECTED_DEVICE;
constinit std::atomic<bool> RESET_RUNNING{false};
constinit std::atomic<bool> RESET_CANCELLED{false};
constinit std::atomic<std::uint64_t> BIO_ENROLL_STARTED{0};
constinit std::atomic<std::uint64_t> BIO_ENROLL_CANCELLED_THROUGH{0};

std::optional<std::string> SelectedDevice::get() const {
  // The returned copy is made before the guard releases the lock.
  std::lock_guard guard(mutex_);
  return id_;
}

void SelectedDevice::set(std::optional<std::string> id) {
  std::lock_guard guard(mutex_);
  id_ = std::move(id);
}

}  // namespace qxv_fido_core::fido
