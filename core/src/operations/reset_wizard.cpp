/*
 * Walks the user through a factory reset that needs the key pulled out and plugged back in. The
 * key is fingerprinted while still connected, the key list is polled until it empties and then
 * fills again, and a second fingerprint must match the first before the reset command is sent.
 * HID_LOCK is taken separately for each fingerprint and for the reset, not across the waits
 * between them. Every stage is announced through the event sink, and RESET_CANCELLED can end the
 * run during either wait or while the touch is pending.
 */
#include "operations/reset_wizard.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "corvyn/clock.h"
#include "corvyn/trim.h"
#include "device/events.h"
#include "transport/fido_key.h"
#include "operations/reset.h"
#include "transport/selection.h"
#include "transport/statics.h"

namespace qxv_fido_core::fido {
namespace {

// Applies to each wait on its own, so unplugging and reinserting may take up to a minute each.
constexpr std::chrono::seconds kPlugWait{60};
constexpr std::chrono::milliseconds kListPoll{150};
constexpr std::chrono::milliseconds kSettleAfterInsert{200};

// Takes the first non-blank serial among the records with the key's ids. A serial of white space
// alone counts as none, which makes the comparison skip the serial check.
std::optional<std::string> serial_number_of(const std::vector<hid::HidDeviceRecord>& devices,
                                            const KeyListEntry& key) {
  for (const auto& device : devices) {
    if (device.vendor_id != key.vendor_id || device.product_id != key.product_id) continue;
    const auto serial = corvyn::trim_white_space(device.serial_number);
    if (!serial.empty()) return std::string(serial);
  }
  return std::nullopt;
}

// Clears RESET_RUNNING however the wizard ends.
struct RunningFlag {
  RunningFlag() {
    set_flag(RESET_RUNNING, true);
    // Has to happen here because reset_authenticator, unlike reset_device, leaves the flag alone:
    // a cancel made during the waits then still holds when the touch is awaited.
    set_flag(RESET_CANCELLED, false);
  }
  ~RunningFlag() { set_flag(RESET_RUNNING, false); }
  // A copy's destructor would clear RESET_RUNNING while the wizard is still going.
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
};

corvyn::Result<void> cancelled() { return corvyn::make_error(std::string(kResetCancelledText)); }

// Polls the key list (without HID_LOCK) until it is empty (`want_keys` false) or not (true).
corvyn::Result<void> wait_for_key_list(bool want_keys, std::string_view timeout_text) {
  // The wait ends when empty() differs from want_keys: for an unplug (false) an empty list gives
  // true != false, for an insert (true) a filled list gives false != true.
  const auto start = corvyn::process_clock().now();
  // Checked before the first listing, so a cancel wins even when the list is already in the wanted
  // state.
  if (flag_set(RESET_CANCELLED)) return cancelled();
  for (;;) {
    if (corvyn::process_clock().now() - start > kPlugWait) return corvyn::make_error(std::string(timeout_text));
    // A failed listing proves nothing either way: look again.
    if (auto keys = enumerate_keys(); keys && keys->empty() != want_keys) return {};
    corvyn::process_clock().sleep_for(kListPoll);
    if (flag_set(RESET_CANCELLED)) return cancelled();
  }
}

corvyn::Result<void> run_wizard(const EventSink& sink) {
  auto target = snapshot_reset_target();
  if (!target) return corvyn::make_error(fmt::format("初期化対象キーの確認に失敗しました: {}", target.error()));
  const std::string& name = target->display_name;

  emit_reset_progress(sink, ResetStep::WaitingForUnplug,
                      fmt::format("セキュリティキー（{}）を PC から取り外してください。", name), name);
  // The list must be seen empty first, otherwise the key still plugged in would satisfy the wait
  // for insertion at once.
  if (auto unplugged = wait_for_key_list(false, "タイムアウトしました（キーの取り外しが検知されませんでした）。");
      !unplugged) {
    return unplugged;
  }

  emit_reset_progress(sink, ResetStep::WaitingForInsert,
                      fmt::format("同じセキュリティキー（{}）を USB ポートに再挿入してください。", name), name);
  if (auto inserted = wait_for_key_list(true, "タイムアウトしました（キーの挿入が検知されませんでした）。");
      !inserted) {
    return inserted;
  }

  // This pause and the second fingerprint use up part of the ten seconds after insertion in which
  // the key accepts a reset.
  corvyn::process_clock().sleep_for(kSettleAfterInsert);
  auto inserted = snapshot_reset_target();
  if (!inserted) return corvyn::make_error(fmt::format("再挿入されたキーの確認に失敗しました: {}", inserted.error()));
  // Last gate before the destructive step: a mismatch returns with no reset command sent.
  if (auto same = compare_reset_targets(*target, *inserted); !same) return same;

  // Sent ahead of the call below, which blocks until the key answers or the wait for a touch ends.
  emit_reset_progress(sink, ResetStep::WaitingForTouch,
                      "キーの LED が点滅しています。10秒以内にキー本体のセンサーをタッチしてください。", name);
  return reset_authenticator();
}

}  // namespace

corvyn::Result<ResetTargetSnapshot> snapshot_reset_target() {
  // Declared first and so destroyed last: the device and its info are released while the lock is
  // still held.
  std::unique_lock lock(HID_LOCK);
  auto key = require_single_device();
  if (!key) return corvyn::make_error(key.error());
  auto devices = hid::shared_hid_backend()->enumerate();
  if (!devices) return corvyn::make_error(fmt::format("HID API 初期化エラー: {}", devices.error()));

  ResetTargetSnapshot snapshot;
  snapshot.display_name = display_name(key->product, key->vendor_id, key->product_id);
  snapshot.vendor_id = key->vendor_id;
  snapshot.product_id = key->product_id;
  snapshot.serial_number = serial_number_of(*devices, *key);

  auto device = open_fido_target(*key, hid::call_budget(hid::kFidoQuickTimeoutMs));
  if (!device) return corvyn::make_error(device.error());
  auto info = read_cbor_info(device->get());
  if (!info) return corvyn::make_error(fmt::format("キー情報 (getInfo) の取得に失敗しました: {}", info.error()));
  // The pointer belongs to the info object, so the bytes are copied into the snapshot, which
  // outlives it.
  const unsigned char* aaguid = fido_cbor_info_aaguid_ptr(info->get());
  snapshot.aaguid.assign(aaguid, aaguid + fido_cbor_info_aaguid_len(info->get()));
  snapshot.versions = cbor_info_versions(info->get());
  char** names = fido_cbor_info_options_name_ptr(info->get());
  const bool* values = fido_cbor_info_options_value_ptr(info->get());
  // Names and values are parallel arrays sharing one length.
  for (std::size_t i = 0; i < fido_cbor_info_options_len(info->get()); ++i) {
    snapshot.options.emplace_back(names[i], values[i]);
  }
  return snapshot;
}

// A key that doesn't list clientPin gives the same answer as one that lists it as false.
bool find_client_pin_option(const ResetTargetSnapshot& snapshot) {
  for (const auto& [name, value] : snapshot.options) {
    if (name == "clientPin") return value;
  }
  return false;
}

corvyn::Result<void> compare_reset_targets(const ResetTargetSnapshot& target, const ResetTargetSnapshot& inserted) {
  if (target.vendor_id != inserted.vendor_id || target.product_id != inserted.product_id) {
    return corvyn::make_error(fmt::format(
        "初期化対象とは異なるセキュリティキーが挿入されました。\n・対象キー: {}\n・挿入されたキー: {}\n安全のため初期化を中止しました。",
        target.display_name, inserted.display_name));
  }
  if (target.aaguid != inserted.aaguid) {
    return corvyn::make_error(
        "初期化対象とは異なるモデルのセキュリティキーが挿入されました（AAGUIDが一致しません）。\n安全のため初期化を中止しました。");
  }
  // Compared only when both sides have a serial; if one reads "123" and the other has none, the
  // decision passes to the checks below.
  if (target.serial_number && inserted.serial_number && *target.serial_number != *inserted.serial_number) {
    return corvyn::make_error(fmt::format(
        "シリアル番号が一致しません。\n・対象キーのシリアル: {}\n・挿入されたキーのシリアル: {}\n安全のため初期化を中止しました。",
        *target.serial_number, *inserted.serial_number));
  }
  if (target.versions != inserted.versions) {
    return corvyn::make_error("キーの対応プロトコルバージョンが一致しません。\n安全のため初期化を中止しました。");
  }
  // Of all the options, only the PIN state is compared.
  if (find_client_pin_option(target) != find_client_pin_option(inserted)) {
    return corvyn::make_error(
        "キーのセキュリティ設定（PIN設定状態）が初期化対象と一致しません。\n安全のため初期化を中止しました。");
  }
  return {};
}

std::string_view reset_step_text(ResetStep step) {
  switch (step) {
    case ResetStep::WaitingForUnplug: return "waitingForUnplug";
    case ResetStep::WaitingForInsert: return "waitingForInsert";
    case ResetStep::WaitingForTouch: return "waitingForTouch";
    case ResetStep::Success: return "success";
    case ResetStep::Error: return "error";
  }
  // Reached only by a value outside the cases above.
  return "error";
}

void emit_reset_progress(const EventSink& sink, ResetStep step, std::string_view message,
                         std::optional<std::string> target_device_name) {
  corvyn::Json payload{{"step", reset_step_text(step)},
                       {"message", std::string(message)},
                       {"targetDeviceName", target_device_name ? corvyn::Json(*target_device_name) : corvyn::Json(nullptr)}};
  // Holds the payload unless the trial dump throws; then the error text replaces it, so a bad name
  // doesn't abort the wizard with an exception.
  corvyn::Result<corvyn::Json> converted = payload;
  try {
    (void)payload.dump();  // a display name that is not valid UTF-8 cannot be written out
  } catch (const corvyn::Json::exception& e) {
    converted = corvyn::make_error(e.what());
  }
  device::emit_event(sink, "reset-progress", std::move(converted));
}

corvyn::Result<void> start_reset_wizard(const EventSink& sink) {
  // Lives until the function returns, so the closing event goes out while RESET_RUNNING is still
  // set.
  RunningFlag running;
  auto result = run_wizard(sink);
  if (result) {
    emit_reset_progress(sink, ResetStep::Success, "セキュリティキーの初期化が完了しました。", std::nullopt);
  } else {
    // A cancel also arrives as the error step, told apart only by its text.
    emit_reset_progress(sink, ResetStep::Error, result.error(), std::nullopt);
  }
  return result;
}

}  // namespace qxv_fido_core::fido
