#include "model/transport_failure.h"

namespace qxv_fido_core::fido {
namespace {

// libfido2 calls run their I/O callbacks on the calling thread, so the note travels with the call.
thread_local std::optional<std::string> t_failure;

}  // namespace

void note_transport_failure(std::string text) { t_failure = std::move(text); }

void clear_transport_failure() { t_failure.reset(); }

std::optional<std::string> take_transport_failure() {
  std::optional<std::string> failure = std::move(t_failure);
  t_failure.reset();
  return failure;
}

}  // namespace qxv_fido_core::fido
