#pragma once
// libfido2 over our own HID seam. Every fido_dev_t of the program is opened here: its reports travel over a
// HidConnection of the process-wide HidBackend (or one handed in by a test), so libfido2 never enumerates or
// opens devices itself, and it always has a finite timeout. The write path puts the bio-enrolment and
// credential-management command bytes the key needs into the outgoing reports (PreviewSwitches).
#include <fido.h>

#include <memory>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "hid/preview_command_rewrite.h"
#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::hid {

// Budget of fido_dev_open: CTAPHID_INIT and the getInfo libfido2 reads while opening. Short, because a key
// that does not answer these at once will not answer at all, and the opening is retried.
inline constexpr int kFidoOpenTimeoutMs = 5000;
// Budget of every later libfido2 call: room for a 35 s touch wait plus the PIN exchanges before it.
inline constexpr int kFidoOperationTimeoutMs = 40000;

struct FidoBridgeOptions {
  PreviewSwitches preview;
  int open_timeout_ms = kFidoOpenTimeoutMs;
  int timeout_ms = kFidoOperationTimeoutMs;  // must be > 0: libfido2 never waits without limit
};

// An open libfido2 device. Move-only; dropping it closes and frees the fido_dev_t and the HID connection.
// Used by one thread at a time, like the HidConnection under it.
class FidoDevice {
 public:
  FidoDevice(FidoDevice&&) noexcept;
  FidoDevice& operator=(FidoDevice&&) noexcept;
  FidoDevice(const FidoDevice&) = delete;
  FidoDevice& operator=(const FidoDevice&) = delete;
  ~FidoDevice();

  // The device for libfido2 calls (fido_dev_get_cbor_info, fido_credman_*, fido_bio_*, ...). Do not close or
  // free it, and do not change its I/O functions. A read libfido2 asks for with no time left (a spent budget,
  // or a wait of 0 ms passed in by the caller) fails at once.
  fido_dev_t* get() const noexcept;

  // Take effect from the next report written.
  const PreviewSwitches& preview_switches() const noexcept;
  void set_preview_switches(const PreviewSwitches& switches) noexcept;

  int timeout_ms() const noexcept;

  // The payload (status byte, then CBOR) of the last whole CTAPHID_CBOR reply libfido2 read through this
  // device; empty before the first. For members of a reply libfido2 reads but does not hand out.
  const std::vector<std::uint8_t>& last_cbor_reply() const noexcept;
  // Budget of each later libfido2 call; refuses ms <= 0.
  corvyn::Result<void> set_timeout(int ms);

  struct State;  // implementation detail, public only for the I/O callbacks

 private:
  explicit FidoDevice(std::unique_ptr<State> state) noexcept;
  friend corvyn::Result<FidoDevice> open_fido_bridge(std::unique_ptr<HidConnection>, const FidoBridgeOptions&);
  void reset() noexcept;

  std::unique_ptr<State> state_;
};

// Opens the device at `path` through hid_backend() and then libfido2 on it (CTAPHID_INIT and getInfo). The
// error is the HID layer's text when the device cannot be opened, else library_error_text of libfido2's result.
corvyn::Result<FidoDevice> open_fido_bridge(const std::string& path, const FidoBridgeOptions& options = {});
// The same on a connection opened by the caller (tests). The connection is closed when the device is dropped.
corvyn::Result<FidoDevice> open_fido_bridge(std::unique_ptr<HidConnection> connection,
                                            const FidoBridgeOptions& options = {});

// fido_init for the process, once, from any thread; the open functions call it themselves.
void ensure_fido_init();

}  // namespace qxv_fido_core::hid
