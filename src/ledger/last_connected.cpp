/*
 * Sets the last-connected time of the record that matches an anchor id and saves it through
 * change_key_store. The match is made in the caller's loaded list, the change in a fresh load
 * under the lock.
 */
#include "ledger/last_connected.h"

#include "app_log.h"
#include "corvyn/date_time.h"
#include "corvyn/hex.h"

namespace corvyn_key_manager_lib::ledger {

RegisteredKeyRecord touch_record(const AppHandle& app, const RegisteredKeyRecord& record) {
  // Starting from the caller's copy gives a usable answer even when the load fails or the record
  // is gone.
  RegisteredKeyRecord answer = record;
  answer.last_connected_at = corvyn::now_rfc3339();
  auto written = change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    for (auto& stored : records) {
      if (stored.id != record.id) continue;
      stored.last_connected_at = answer.last_connected_at;
      // The answer becomes the stored record, so it includes edits saved since the caller loaded
      // its list.
      answer = stored;
      return true;
    }
    // False means that nothing is written.
    return false;
  });
  if (!written) app_log::log_operation_failure("Update last connected time", written.error());
  return answer;
}

std::optional<RegisteredKeyRecord> touch_last_connected(const AppHandle& app, const KeyRecords& ledger,
                                                        const qxv_fido_core::Bytes& anchor_id) {
  const std::string hex = corvyn::hex_encode(anchor_id);
  for (const auto& record : ledger) {
    if (record.credential_id == hex) return touch_record(app, record);
  }
  return std::nullopt;
}

}  // namespace corvyn_key_manager_lib::ledger
