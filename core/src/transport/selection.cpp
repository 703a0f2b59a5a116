/*
 * Lists the connected FIDO keys and keeps the stored selection in step with them. Each operation
 * starts from a fresh enumerate_keys, and device_id gives the text by which keys are compared with
 * SELECTED_DEVICE. list_devices may change the selection through reconcile_selection, whereas
 * resolve_target_device only reads it.
 */
#include "transport/selection.h"

#include <fmt/format.h>

#include <algorithm>

#include "model/error_texts.h"
#include "transport/statics.h"
#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::fido {

std::string display_name(const std::string& product, std::uint16_t vendor_id, std::uint16_t product_id) {
  if (!product.empty()) return product;
  return fmt::format("FIDO Security Key ({:04x}:{:04x})", vendor_id, product_id);
}

std::string device_id(const KeyListEntry& entry) {
  if (!entry.path.empty()) return entry.path;
  // Keys of the same model that report no path share this id, so a search by id finds the first of
  // them.
  return fmt::format("vidpid:{:04x}:{:04x}", entry.vendor_id, entry.product_id);
}

corvyn::Result<std::vector<KeyListEntry>> enumerate_keys() {
  auto backend = hid::shared_hid_backend();
  auto devices = backend->enumerate();
  if (!devices) return corvyn::make_error(fmt::format("HID API 初期化失敗: {}", devices.error()));
  std::vector<KeyListEntry> keys;
  for (const auto& device : *devices) {
    if (device.usage_page != hid::kFidoUsagePage) continue;
    keys.push_back({device.path, device.vendor_id, device.product_id, device.product_name});
  }
  return keys;
}

std::optional<std::string> reconcile_selection(const std::vector<std::string>& ids) {
  // The check and the replacement run under one lock, so a concurrent set cannot fall between
  // them. With ids A and B, a selected B stays; once B is unplugged, the selection becomes A, and
  // with no keys left it is cleared.
  return SELECTED_DEVICE.update([&](std::optional<std::string>& selected) {
    if (selected && std::find(ids.begin(), ids.end(), *selected) != ids.end()) return;
    if (ids.empty()) {
      selected.reset();
    } else {
      selected = ids.front();
    }
  });
}

corvyn::Result<DeviceStatusEvent> list_devices() {
  auto keys = enumerate_keys();
  if (!keys) return corvyn::make_error(keys.error());
  DeviceStatusEvent status;
  std::vector<std::string> ids;
  for (const auto& key : *keys) {
    ConnectedDeviceDto dto{device_id(key), display_name(key.product, key.vendor_id, key.product_id), key.vendor_id,
                           key.product_id};
    ids.push_back(dto.id);
    status.devices.push_back(std::move(dto));
  }
  // Needs the full id list, so it runs after the loop. The product name is then taken from the key
  // that ended up selected, which may not be the one selected before.
  status.selected_device_id = reconcile_selection(ids);
  if (status.selected_device_id) {
    for (const auto& dto : status.devices) {
      if (dto.id == *status.selected_device_id) {
        status.product_name = dto.product_name;
        break;
      }
    }
  }
  status.connected = !status.devices.empty();
  status.device_count = status.devices.size();
  status.service_unavailable = false;
  return status;
}

corvyn::Result<DeviceStatusEvent> select_device(const std::string& id) {
  auto keys = enumerate_keys();
  if (!keys) return corvyn::make_error(keys.error());
  // Checked before storing, so an unknown id leaves the earlier selection in place.
  const bool connected = std::any_of(keys->begin(), keys->end(), [&](const auto& key) { return device_id(key) == id; });
  if (!connected) return corvyn::make_error(std::string(kSelectedDeviceGoneText));
  SELECTED_DEVICE.set(id);
  // Enumerates again, so a key pulled out since the check is already replaced or cleared in the
  // returned status.
  return list_devices();
}

corvyn::Result<TargetDevice> resolve_target_device() {
  auto keys = enumerate_keys();
  if (!keys) return corvyn::make_error(keys.error());
  const auto selected = SELECTED_DEVICE.get();
  // Tested before the selection, so with nothing plugged in the answer is the no-device text even
  // if a key is still selected, and front() below has an element.
  if (keys->empty()) return corvyn::make_error(std::string(kNoDeviceText));
  if (!selected) return keys->front();
  for (const auto& key : *keys) {
    if (device_id(key) == *selected) return key;
  }
  // A selected key that is gone is an error; there is no fallback to another connected key.
  return corvyn::make_error(std::string(kSelectedDeviceGoneText));
}

// Ignores the selection: with two keys plugged in it fails even if one of them is selected.
corvyn::Result<KeyListEntry> require_single_device() {
  auto keys = enumerate_keys();
  if (!keys) return corvyn::make_error(keys.error());
  if (keys->empty()) return corvyn::make_error(std::string(kNoDeviceText));
  if (keys->size() > 1) return corvyn::make_error(std::string(kMultipleDevicesText));
  return keys->front();
}

}  // namespace qxv_fido_core::fido
