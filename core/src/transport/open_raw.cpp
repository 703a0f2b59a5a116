/*
 * Turns the selected key into a raw channel that is ready for CTAPHID exchanges. Under HID_LOCK it
 * resolves the target, finds the matching record in a fresh enumeration, opens it with retries,
 * and runs ctaphid_init on the filled channel.
 */
#include "transport/open_raw.h"

#include <fmt/format.h>

#include "transport/ctaphid.h"
#include "model/error_texts.h"
#include "transport/selection.h"
#include "transport/statics.h"
#include "model/utf8.h"

namespace qxv_fido_core::fido {

corvyn::Result<RawKeyChannel> open_raw_device() {
  std::unique_lock lock(HID_LOCK);
  auto target = resolve_target_device();
  if (!target) return corvyn::make_error(target.error());

  auto backend = hid::shared_hid_backend();
  auto devices = backend->enumerate();
  if (!devices) return corvyn::make_error(fmt::format("HID API 初期化失敗: {}", devices.error()));
  const hid::HidDeviceRecord* match = nullptr;
  for (const auto& device : *devices) {
    if (device.usage_page != hid::kFidoUsagePage) continue;
    // A known path must match exactly, and a record whose path is not valid UTF-8 cannot match it.
    // Without a path, the first record with the same ids is taken.
    const bool same = target->path.empty()
                          ? device.vendor_id == target->vendor_id && device.product_id == target->product_id
                          : valid_utf8(device.path) && device.path == target->path;
    if (same) {
      match = &device;
      break;
    }
  }
  if (!match) return corvyn::make_error(std::string(kSelectedDeviceGoneText));

  // The retries reuse the record found above, which points into the device list, so that list must
  // stay alive and unchanged until the channel is filled.
  auto connection = with_open_retries<std::unique_ptr<hid::HidConnection>>(
      [&] { return backend->open(match->path); });
  if (!connection) return corvyn::make_error(fmt::format("セキュリティキーのオープンに失敗しました: {}", connection.error()));

  RawKeyChannel channel;
  channel.hid_lock = std::move(lock);
  channel.device = std::move(connection).value();
  channel.vendor_id = match->vendor_id;
  channel.product_id = match->product_id;
  channel.display_name = display_name(match->product_name, match->vendor_id, match->product_id);
  // Needs the open device in the channel, so it comes last. On failure the channel is dropped,
  // which closes the device and frees the lock.
  if (auto init = ctaphid_init(channel); !init) return corvyn::make_error(init.error());
  return channel;
}

}  // namespace qxv_fido_core::fido
