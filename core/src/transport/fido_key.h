#pragma once
// Opening the selected key through libfido2. The handle holds HID_LOCK from before the key is resolved
// until it is dropped, and carries what the open learnt from getInfo: the forcePINChange option and the
// preview switches (on for keys older than CTAP 2.1).
#include <fido.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "transport/selection.h"
#include "hid/fido_bridge.h"

namespace qxv_fido_core::fido {

struct CborInfoDeleter {
  void operator()(fido_cbor_info_t* info) const { fido_cbor_info_free(&info); }
};
using CborInfo = std::unique_ptr<fido_cbor_info_t, CborInfoDeleter>;

// authenticatorGetInfo through libfido2; the error is the library's text.
corvyn::Result<CborInfo> read_cbor_info(fido_dev_t* device);
std::vector<std::string> cbor_info_versions(const fido_cbor_info_t* info);

struct OpenedFidoKey {
  std::unique_lock<std::mutex> hid_lock;  // declared first: released after the device is closed
  hid::FidoDevice device;
  TargetDevice target;
  bool force_pin_change = false;
  CborInfo info;  // the getInfo the open read; empty when it failed

  const hid::PreviewSwitches& preview_switches() const { return device.preview_switches(); }
};

// Opens `target` through libfido2 with the retry rule of every open; the caller already holds HID_LOCK. A key
// that answered CTAPHID_INIT and then let getInfo time out is not tried again (`failure` tells it when given).
corvyn::Result<hid::FidoDevice> open_fido_target(const TargetDevice& target, const hid::FidoBridgeOptions& config = {},
                                                 hid::OpenFailure* failure = nullptr);

// Both preview switches on: the configuration every caller opens with. The budget of the caller's calls is
// config.timeout_ms (hid::call_budget(hid::kFidoExchangesTimeoutMs), ...; the touch budget by default); the
// getInfo read here always has the short one.
corvyn::Result<OpenedFidoKey> open_fido_device(const hid::FidoBridgeOptions& config = {},
                                               hid::OpenFailure* failure = nullptr);

// True when one version text names CTAP 2.1 or later ("FIDO_2_1", "FIDO_3_0"; not "FIDO_2_1_PRE").
bool parse_fido_versions(std::span<const std::string> versions);

}  // namespace qxv_fido_core::fido
