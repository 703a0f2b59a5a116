/*
 * Hands out one HID backend for the whole process under a mutex. First use creates the hidapi one
 * unless another was installed; installing null makes the next use create it anew.
 */
#include "qxv_fido_core/hid/hid_backend.h"

#include <mutex>

namespace qxv_fido_core::hid {
namespace {

std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<HidBackend>& installed_backend() {
  static std::shared_ptr<HidBackend> backend;
  return backend;
}

}  // namespace

std::shared_ptr<HidBackend> shared_hid_backend() {
  std::lock_guard lock(backend_mutex());
  auto& backend = installed_backend();
  if (!backend) backend = make_hidapi_backend();
  return backend;
}

// The temporary shared_ptr ends with this statement, so the reference stays valid only while the
// backend remains installed or another owner holds it.
HidBackend& hid_backend() { return *shared_hid_backend(); }

void set_hid_backend(std::shared_ptr<HidBackend> backend) {
  std::lock_guard lock(backend_mutex());
  installed_backend() = std::move(backend);
}

}  // namespace qxv_fido_core::hid
