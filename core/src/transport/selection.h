#pragma once
// The keys that are plugged in, their device ids and display names, the user's choice of key and the
// resolution of the key an operation acts on. Nothing here opens a key or takes HID_LOCK.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "qxv_fido_core/records.h"

namespace qxv_fido_core::fido {

// One FIDO HID interface (usage page 0xF1D0) as enumeration reports it.
struct KeyListEntry {
  std::string path;  // empty when the platform reports none
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string product;  // HID product string, may be empty
};

// The key an operation acts on.
using TargetDevice = KeyListEntry;

// "FIDO Security Key (0a1b:00c2)" unless the product string is not empty.
std::string display_name(const std::string& product, std::uint16_t vendor_id, std::uint16_t product_id);
// The path, or "vidpid:0a1b:00c2" for an entry without one.
std::string device_id(const KeyListEntry& entry);

// The FIDO keys plugged in, in enumeration order.
corvyn::Result<std::vector<KeyListEntry>> enumerate_keys();

// Keeps, replaces or clears SELECTED_DEVICE for the ids of the connected keys; returns the outcome.
std::optional<std::string> reconcile_selection(const std::vector<std::string>& ids);

// The status of getDeviceStatus and pollDeviceStatus (reconciling the selection on the way).
corvyn::Result<DeviceStatusEvent> list_devices();

// Stores `id` as the selection when it names a connected key and answers the fresh status.
corvyn::Result<DeviceStatusEvent> select_device(const std::string& id);

// The selected key, or the first key when none is selected. Does not change the selection.
corvyn::Result<TargetDevice> resolve_target_device();

// The only connected key, for the reset kinds.
corvyn::Result<KeyListEntry> require_single_device();

}  // namespace qxv_fido_core::fido
