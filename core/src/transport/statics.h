#pragma once
// The core's process-wide state: the one lock every exchange with a key holds, the user's choice of key,
// the reset's cancel/running flags and the enrolments' cancel counters. Created before first use, never freed. Lock order: HID_LOCK before
// the lock inside SELECTED_DEVICE, which is only held for a copy, a compare or a store.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qxv_fido_core::fido {

// Held by every open key (RawKeyChannel, OpenedFidoKey) and by raw exchanges without a handle. A holder
// that failed abnormally does not poison it: the next caller takes it and proceeds.
extern std::mutex HID_LOCK;

class SelectedDevice {
 public:
  std::optional<std::string> get() const;
  void set(std::optional<std::string> id);
  // Runs `step` on the stored id under the lock and returns a copy of the outcome.
  template <class Step>
  std::optional<std::string> update(Step step) {
    std::lock_guard guard(mutex_);
    step(id_);
    return id_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

extern SelectedDevice SELECTED_DEVICE;

// True exactly while a reset wizard runs; pollDeviceStatus answers null then.
extern std::atomic<bool> RESET_RUNNING;
// Set by cancelReset; cleared when a reset wizard or a reset starts.
extern std::atomic<bool> RESET_CANCELLED;
// Enrolments are numbered as they start (BIO_ENROLL_STARTED counts them); cancelBioEnroll calls off every
// enrolment numbered so far by raising BIO_ENROLL_CANCELLED_THROUGH to that count. Nothing lowers it, so a
// cancel the running enrolment has not seen yet is never undone by a start queued behind it, and a cancel
// sent while no enrolment runs does not reach the next one.
extern std::atomic<std::uint64_t> BIO_ENROLL_STARTED;
extern std::atomic<std::uint64_t> BIO_ENROLL_CANCELLED_THROUGH;

// The flags are written with release and read with acquire ordering.
inline void set_flag(std::atomic<bool>& flag, bool value) { flag.store(value, std::memory_order_release); }
inline bool flag_set(const std::atomic<bool>& flag) { return flag.load(std::memory_order_acquire); }

}  // namespace qxv_fido_core::fido
