/*
 * Binds an existing record to a new anchor created on the connected key. The registration lock is
 * held throughout, while the key store is visited twice: once to find the record and collect the
 * candidate credential ids, and again, through change_key_store, to write the result after the key
 * has answered. When the key reports that it already holds one of the candidates, nothing is
 * written and the error names the matching record if one is found.
 */
#include "ledger/reregistration.h"

#include <fmt/format.h>

#include <algorithm>

#include "corvyn/date_time.h"
#include "corvyn/hex.h"
#include "data_files_lock.h"
#include "device/client.h"
#include "ledger/anchor_requests.h"
#include "ledger/model_name.h"
#include "qxv_fido_core/anchor.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

// Used by both lookups of the record, before the key is asked and after.
constexpr std::string_view kRecordNotFoundText = "RECORD_NOT_FOUND: 指定されたキーが見つかりません。";

}  // namespace

// An AAGUID that does not normalise counts as no difference, so such a record or key passes the
// model check without allow_model_mismatch.
bool aaguid_models_differ(const std::string& record_aaguid, const std::string& key_aaguid) {
  const auto a = qxv_fido_core::normalize_aaguid(record_aaguid);
  const auto b = qxv_fido_core::normalize_aaguid(key_aaguid);
  return a && b && *a != *b;
}

corvyn::Result<RegisteredKeyRecord> reregister_key(const AppHandle& app, const std::string& record_id,
                                                   const std::optional<std::string>& pin, bool allow_model_mismatch) {
  // One registration or re-registration at a time: the anchors offered to the key are those of the ledger
  // as the one before left it.
  auto serial = lock_registrations(app);
  if (!serial) return corvyn::make_error(serial.error());
  auto ledger = load_key_store(app);
  if (!ledger) return corvyn::make_error(ledger.error());
  const auto target = std::find_if(ledger->begin(), ledger->end(), [&](const auto& r) { return r.id == record_id; });
  if (target == ledger->end()) return corvyn::make_error(std::string(kRecordNotFoundText));
  auto info = device::fetch_device_info();
  if (!info) return corvyn::make_error(info.error());
  const bool u2f = info->protocol == "u2f";
  // allow_model_mismatch does not lift this check. Like the model check below, it runs before
  // register_anchor_credential, so a refusal leaves no new anchor on the key.
  if (is_u2f_protocol(target->protocol) != u2f) {
    return corvyn::make_error(
        "REREGISTER_PROTOCOL_MISMATCH: 接続中のキーと登録済みのキーの種類 (FIDO2 / U2F) が異なるため、再登録できません。");
  }
  if (!allow_model_mismatch && aaguid_models_differ(target->aaguid, info->aaguid)) {
    return corvyn::make_error("REREGISTER_MODEL_MISMATCH: 接続中のキーは、登録済みのキーとは別の機種です。");
  }
  const auto candidates = ledger_credential_ids(*ledger, u2f);
  // The last argument is allow_touch_only: register_key passes on the caller's choice, but here it
  // stays off.
  auto anchor = register_anchor_credential(*info, candidates, pin, false);
  if (!anchor) {
    if (!is_already_registered_error(anchor.error())) return corvyn::make_error(anchor.error());
    auto found = find_record_for_connected_key(*ledger, candidates, u2f, pin);
    if (!found) return corvyn::make_error(std::string(kAlreadyRegisteredText));
    // The record id stands between the error code and the text, so the caller can tell which
    // record the key belongs to.
    if (found->id == record_id) {
      return corvyn::make_error(fmt::format(
          "REREGISTER_NOT_NEEDED:{}: このキーは既にこのレコードとして照合できるため、再登録の必要はありません。", found->id));
    }
    return corvyn::make_error(
        fmt::format("REREGISTER_OTHER_RECORD:{}: このキーは別のレコードとして登録されています。", found->id));
  }

  const std::string now = corvyn::now_rfc3339();
  // Worked out before change_key_store, which keeps the metadata lookup outside the data-file
  // lock.
  const std::string product_name = ledger_product_name(model_description(app, info->aaguid), *info);
  RegisteredKeyRecord updated;
  auto written = change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    const auto stored = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == record_id; });
    // Removed while the key was asked: nothing brings it back.
    if (stored == records.end()) return corvyn::make_error(std::string(kRecordNotFoundText));
    // Copied from the freshly loaded record and not from target, so a nickname, memo or custom
    // value saved while the key was asked survives. The id and registered_at stay as they were.
    updated = *stored;
    updated.credential_id = corvyn::hex_encode(*anchor);
    updated.protocol = info->protocol;
    updated.rp_id = std::string(qxv_fido_core::LEDGER_RP_ID);
    updated.product_name = product_name;
    updated.aaguid = info->aaguid;
    updated.last_connected_at = now;
    updated.updated_at = now;
    *stored = updated;
    return true;
  });
  if (!written) return corvyn::make_error(written.error());
  return updated;
}

}  // namespace corvyn_key_manager_lib::ledger
