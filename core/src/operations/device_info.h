#pragma once
// What the selected key is and can do (getDeviceInfo), whether it speaks only U2F (probeIsU2fOnly), and
// its PIN retry counter (getPinRetries).
#include <cstdint>
#include <optional>

#include "corvyn/result.h"
#include "qxv_fido_core/records.h"

namespace qxv_fido_core::fido {

// From getInfo through libfido2; a key the library cannot describe is probed raw and, when it speaks
// U2F only, described from CTAPHID_INIT and U2F_VERSION.
corvyn::Result<DeviceInfoDto> get_device_info();
corvyn::Result<bool> probe_is_u2f_only();
// Null when the key does not answer the counter; only a failed open is an error.
corvyn::Result<std::optional<std::int32_t>> get_pin_retries();

}  // namespace qxv_fido_core::fido
