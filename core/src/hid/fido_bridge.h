#pragma once
// libfido2 over our own HID seam. Every fido_dev_t of the program is opened here: its reports travel over a
// HidConnection of the process-wide HidBackend (or one handed in by a test), so libfido2 never enumerates or
// opens devices itself, and it always has a finite timeout. The write path puts the bio-enrolment and
// credential-management command bytes the key needs into the outgoing reports (PreviewSwitches).
#include <fido.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "hid/preview_command_rewrite.h"
#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::hid {

// Budget of fido_dev_open: CTAPHID_INIT and the getInfo libfido2 reads while opening. Short, because a key
// that does not answer these at once will not answer at all. An unanswered INIT is tried again; a getInfo that
// timed out after it is not (OpenFailure).
inline constexpr int kFidoOpenTimeoutMs = 5000;
// Budgets of the later libfido2 calls, by kind. A key that lost a packet holds HID_LOCK and its caller for the
// whole budget, so only a call that can wait for a touch gets the long one.
// getInfo, getPINRetries, getUVRetries: one exchange, answered at once.
inline constexpr int kFidoQuickTimeoutMs = 5000;
// Several exchanges without a touch: credential management, bio enumeration, setPIN/changePIN,
// authenticatorConfig.
inline constexpr int kFidoExchangesTimeoutMs = 15000;
// A call that can wait for a touch: room for a 35 s touch wait plus the PIN exchanges before it.
inline constexpr int kFidoTouchTimeoutMs = 40000;
inline constexpr int kFidoOperationTimeoutMs = kFidoTouchTimeoutMs;
// How often a call that can be called off (FidoDevice::set_cancel_check) looks at its check.
inline constexpr int kCancelPollMs = 100;

// How a device is opened. Callers choose the budget of their calls (call_budget below).
// A call that gives up (budget spent, transport error, a reply refused before libfido2 reads it) sends
// CTAPHID_CANCEL on its channel when the key may still be working, and the call's library_error_text tells
// what happened instead of the status libfido2 makes of it.
struct FidoBridgeOptions {
  PreviewSwitches preview;
  int open_timeout_ms = kFidoOpenTimeoutMs;
  int timeout_ms = kFidoTouchTimeoutMs;  // must be > 0: libfido2 never waits without limit
};

// The options of a device whose later calls each get `timeout_ms` (kFidoQuickTimeoutMs, ...).
inline FidoBridgeOptions call_budget(int timeout_ms) {
  FidoBridgeOptions options;
  options.timeout_ms = timeout_ms;
  return options;
}

// What a failed open tells beyond its text. The key answered CTAPHID_INIT but let the getInfo after it run
// out of time (a key stuck sending keep-alives): opening again would only wait out the open's budget again.
struct OpenFailure {
  std::optional<std::string> get_info_timed_out;  // the time-out's text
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

  // While a check is set, a call waits for the key in slices of kCancelPollMs and asks the check between
  // them; once it answers true the request is cancelled on the key (CTAPHID_CANCEL on its channel) and the
  // call fails at once. For waits on the user that the user can call off; nullptr ends the checking.
  void set_cancel_check(std::function<bool()> check);

  // The payload (status byte, then CBOR) of the last whole CTAPHID_CBOR reply libfido2 read through this
  // device; empty before the first. For members of a reply libfido2 reads but does not hand out. Every reply
  // is read whole and its CBOR bounds-checked before libfido2 sees a byte of it.
  const std::vector<std::uint8_t>& last_cbor_reply() const noexcept;
  // Budget of each later libfido2 call; refuses ms <= 0.
  corvyn::Result<void> set_timeout(int ms);

  struct State;  // implementation detail, public only for the I/O callbacks

 private:
  explicit FidoDevice(std::unique_ptr<State> state) noexcept;
  friend corvyn::Result<FidoDevice> open_fido_bridge(std::unique_ptr<HidConnection>, const FidoBridgeOptions&,
                                                     OpenFailure*);
  void reset() noexcept;

  std::unique_ptr<State> state_;
};

// Opens the device at `path` through hid_backend() and then libfido2 on it (CTAPHID_INIT and getInfo). The
// error is the HID layer's text when the device cannot be opened, else library_error_text of libfido2's result.
// `failure`, when given, is filled in on failure.
corvyn::Result<FidoDevice> open_fido_bridge(const std::string& path, const FidoBridgeOptions& options = {},
                                            OpenFailure* failure = nullptr);
// The same on a connection opened by the caller (tests). The connection is closed when the device is dropped.
corvyn::Result<FidoDevice> open_fido_bridge(std::unique_ptr<HidConnection> connection,
                                            const FidoBridgeOptions& options = {}, OpenFailure* failure = nullptr);

// fido_init for the process, once, from any thread; the open functions call it themselves.
void ensure_fido_init();

}  // namespace qxv_fido_core::hid
