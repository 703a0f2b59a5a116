/*
 * Opens the selected key through libfido2 and reads its getInfo once, all under HID_LOCK.
 * open_fido_device takes the lock, resolves the target and passes it to open_fido_target, which
 * looks up a path and opens the bridge afresh on each attempt. The getInfo answer then sets the
 * PIN change flag and the preview switches. A failed getInfo does not fail the open, so callers
 * must expect an empty info in the returned key.
 */
#include "transport/fido_key.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "corvyn/trim.h"
#include "model/library_error.h"
#include "transport/open_raw.h"
#include "transport/statics.h"
#include "qxv_fido_core/hid/hid_backend.h"

namespace qxv_fido_core::fido {
namespace {

// An unsigned decimal number with an optional leading "+", digits only, within 32 bits.
std::optional<std::uint32_t> parse_version_number(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped here; "++2" still fails, and so does "-1"
  // because the target type is unsigned.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so the end check is what rejects
  // "1_PRE". A value such as 4294967296 comes back as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool names_ctap21_or_later(std::string_view version) {
  version = corvyn::trim_white_space(version);
  constexpr std::string_view kPrefix = "FIDO_";
  if (version.substr(0, kPrefix.size()) != kPrefix) return false;
  version.remove_prefix(kPrefix.size());
  const auto separator = version.find('_');
  if (separator == std::string_view::npos) return false;
  const auto major = parse_version_number(version.substr(0, separator));
  const auto minor = parse_version_number(version.substr(separator + 1));  // a third part fails to parse
  if (!major || !minor) return false;
  // "FIDO_2_0" gives 2 and 0 and is refused, while a major above 2 passes whatever its minor is.
  return *major > 2 || (*major == 2 && *minor >= 1);
}

// The path to hand to the HID layer: the target's own, or that of the first FIDO device with its ids.
corvyn::Result<std::string> open_path(const TargetDevice& target) {
  // A path picks out one interface. The ids alone fit several keys of the same model, and then the
  // first one that has a path wins.
  if (!target.path.empty()) return target.path;
  auto devices = hid::shared_hid_backend()->enumerate();
  if (!devices) return corvyn::make_error(devices.error());
  for (const auto& device : *devices) {
    if (device.usage_page == hid::kFidoUsagePage && device.vendor_id == target.vendor_id &&
        device.product_id == target.product_id && !device.path.empty()) {
      return device.path;
    }
  }
  return corvyn::make_error(fmt::format("no device {:04x}:{:04x}", target.vendor_id, target.product_id));
}

}  // namespace

corvyn::Result<CborInfo> read_cbor_info(fido_dev_t* device) {
  CborInfo info(fido_cbor_info_new());
  if (!info) return corvyn::make_error(library_error_text(FIDO_ERR_INTERNAL));
  if (int r = fido_dev_get_cbor_info(device, info.get()); r != FIDO_OK) {
    return corvyn::make_error(library_error_text(r));
  }
  return info;
}

std::vector<std::string> cbor_info_versions(const fido_cbor_info_t* info) {
  std::vector<std::string> versions;
  char** names = fido_cbor_info_versions_ptr(info);
  // The names belong to the info object, so they are copied into strings that outlive it.
  for (std::size_t i = 0; i < fido_cbor_info_versions_len(info); ++i) versions.emplace_back(names[i]);
  return versions;
}

bool parse_fido_versions(std::span<const std::string> versions) {
  for (const auto& version : versions) {
    if (names_ctap21_or_later(version)) return true;
  }
  return false;
}

corvyn::Result<hid::FidoDevice> open_fido_target(const TargetDevice& target, const hid::FidoBridgeOptions& config,
                                                 hid::OpenFailure* failure) {
  hid::OpenFailure last;
  auto device = with_open_retries<hid::FidoDevice>(
      [&]() -> corvyn::Result<hid::FidoDevice> {
        // Cleared on each attempt, so that the reported failure describes the last attempt alone,
        // even when that one ended at the path lookup.
        last = {};
        auto path = open_path(target);
        if (!path) return corvyn::make_error(path.error());
        return hid::open_fido_bridge(*path, config, &last);
      },
      [&] { return last.get_info_timed_out.has_value(); });
  if (!device) {
    // Written only when the open fails; after a success the caller's object is left as it was.
    if (failure != nullptr) *failure = std::move(last);
    return corvyn::make_error(fmt::format("セキュリティキーのオープンに失敗しました: {}", device.error()));
  }
  return device;
}

corvyn::Result<OpenedFidoKey> open_fido_device(const hid::FidoBridgeOptions& config, hid::OpenFailure* failure) {
  // Taken before the target is resolved and later moved into the key, so no other holder can come
  // between resolving and use. An early return releases it.
  std::unique_lock lock(HID_LOCK);
  auto target = resolve_target_device();
  if (!target) return corvyn::make_error(target.error());

  auto device = open_fido_target(*target, config, failure);
  if (!device) return corvyn::make_error(device.error());

  OpenedFidoKey key{std::move(lock), std::move(device).value(), std::move(target).value(), false, nullptr};
  // getInfo is answered at once: a lost packet must not hold HID_LOCK for the call's longer budget.
  const int call_timeout_ms = key.device.timeout_ms();
  // The smaller of the two budgets applies, so a caller's shorter timeout is not lengthened. The
  // caller's timeout is put back whether or not the read succeeded, because later calls on the key
  // depend on it.
  auto info = [&] {
    (void)key.device.set_timeout(std::min(call_timeout_ms, hid::kFidoQuickTimeoutMs));
    auto read = read_cbor_info(key.device.get());
    (void)key.device.set_timeout(call_timeout_ms);
    return read;
  }();
  if (info) {
    key.info = std::move(info).value();
    key.force_pin_change = fido_cbor_info_new_pin_required(key.info.get());
    // One matching version is enough: a key listing "FIDO_2_0" and "FIDO_2_1" gets both switches
    // off, one listing only "FIDO_2_0" gets them on. An empty list also turns them on.
    const bool preview = !parse_fido_versions(cbor_info_versions(key.info.get()));
    key.device.set_preview_switches({preview, preview});
  }
  return key;
}

}  // namespace qxv_fido_core::fido
