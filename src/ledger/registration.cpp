#include "ledger/registration.h"

#include <fmt/format.h>

#include "app_log.h"
#include "corvyn/date_time.h"
#include "corvyn/hex.h"
#include "corvyn/log.h"
#include "corvyn/trim.h"
#include "corvyn/uuid.h"
#include "device/client.h"
#include "ledger/anchor_requests.h"
#include "ledger/ledger_template.h"
#include "ledger/model_name.h"
#include "ledger/record_edits.h"
#include "ledger/template_rules.h"
#include "qxv_fido_core/anchor.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

using qxv_fido_core::Bytes;

constexpr std::string_view kRecordNotFoundText = "RECORD_NOT_FOUND: 指定されたキーが見つかりません。";
constexpr std::string_view kUpdateLastConnected = "Update last connected time";

// The submitted values with the template's defaults put in where a value is missing, null or blank.
CustomValues with_defaults(const LedgerTemplate& ledger_template, const std::optional<corvyn::Json>& submitted) {
  CustomValues values = submitted ? custom_values_of(*submitted) : CustomValues{};
  for (const auto& f : ledger_template.fields) {
    if (f.archived || f.default_value.is_null()) continue;
    const auto found = values.find(f.id);
    const bool blank = found == values.end() || found->second.is_null() ||
                       (found->second.is_string() &&
                        corvyn::trim_white_space(found->second.get_ref<const std::string&>()).empty());
    if (blank) values[f.id] = f.default_value;
  }
  return values;
}

// Sets one record's lastConnectedAt under the lock, found again by its id: an edit made while the key
// was asked stays. A record removed meanwhile is not written back.
RegisteredKeyRecord touch_record(const AppHandle& app, const RegisteredKeyRecord& record) {
  RegisteredKeyRecord answer = record;
  answer.last_connected_at = corvyn::now_rfc3339();
  auto written = change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    for (auto& stored : records) {
      if (stored.id != record.id) continue;
      stored.last_connected_at = answer.last_connected_at;
      answer = stored;
      return true;
    }
    return false;
  });
  if (!written) app_log::log_operation_failure(kUpdateLastConnected, written.error());
  return answer;
}

corvyn::Result<bool> probe_is_u2f_only() {
  return device::send_device_request<bool>(qxv_fido_core::kind::ProbeIsU2fOnly{}, device::noop_sink());
}

}  // namespace

corvyn::Json to_json(const RegisterKeyResult& result) {
  corvyn::Json out = corvyn::Json::object();
  out["record"] = to_json(result.record);
  out["isAlreadyRegistered"] = result.is_already_registered;
  return out;
}

bool aaguid_models_differ(const std::string& record_aaguid, const std::string& key_aaguid) {
  const auto a = qxv_fido_core::normalize_aaguid(record_aaguid);
  const auto b = qxv_fido_core::normalize_aaguid(key_aaguid);
  return a && b && *a != *b;
}

std::optional<RegisteredKeyRecord> touch_last_connected(const AppHandle& app, const KeyRecords& ledger,
                                                        const Bytes& anchor_id) {
  const std::string hex = corvyn::hex_encode(anchor_id);
  for (const auto& record : ledger) {
    if (record.credential_id == hex) return touch_record(app, record);
  }
  return std::nullopt;
}

corvyn::Result<RegisterKeyResult> register_key(const AppHandle& app, const RegisterKeyArgs& args) {
  auto ledger_template = load_ledger_template(app);
  if (!ledger_template) return corvyn::make_error(ledger_template.error());
  auto custom = validate_custom_fields(ledger_template->fields, {}, with_defaults(*ledger_template, args.custom_fields));
  if (!custom) return corvyn::make_error(custom.error());

  // An unreadable ledger counts as empty here; the final write reports it.
  auto loaded = load_key_store(app);
  const KeyRecords ledger = loaded ? std::move(*loaded) : KeyRecords{};

  auto info = device::fetch_device_info();
  if (!info) return corvyn::make_error(info.error());
  const bool u2f = info->protocol == "u2f";
  const auto candidates = ledger_credential_ids(ledger, u2f);

  auto anchor = register_anchor_credential(*info, candidates, args.pin, args.allow_touch_only);
  if (!anchor) {
    if (!is_already_registered_error(anchor.error())) return corvyn::make_error(anchor.error());
    // The key holds an anchor of this ledger. Without the record it belongs to, no other record is
    // offered in its place: the user would be told the key is one it is not.
    auto found = find_record_for_connected_key(ledger, candidates, u2f, args.pin);
    if (!found) return corvyn::make_error(std::string(kAlreadyRegisteredText));
    corvyn::log::info(kCommandsTarget, "The key is already registered in the ledger");
    return RegisterKeyResult{touch_record(app, *found), true};
  }

  auto uuid = corvyn::new_uuid_v4();
  if (!uuid) return corvyn::make_error(uuid.error());
  const std::string now = corvyn::now_rfc3339();
  RegisteredKeyRecord record;
  record.id = corvyn::uuid_to_string(*uuid);
  record.credential_id = corvyn::hex_encode(*anchor);
  record.protocol = info->protocol;
  record.rp_id = std::string(qxv_fido_core::LEDGER_RP_ID);
  record.nickname = args.nickname;
  record.color_tag = args.color_tag;
  record.memo = args.memo;
  record.tags = args.tags;
  record.product_name = ledger_product_name(model_description(app, info->aaguid), *info);
  record.aaguid = info->aaguid;
  record.registered_at = now;
  record.last_connected_at = now;
  record.updated_at = now;
  record.custom_fields = std::move(*custom);
  auto stored = upsert_key_record(app, record);
  if (!stored) return corvyn::make_error(stored.error());
  return RegisterKeyResult{std::move(record), false};
}

corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key(const AppHandle& app,
                                                                          const std::optional<std::string>& pin) {
  auto ledger = load_key_store(app);
  if (!ledger) {
    app_log::log_operation_failure("Load key ledger", ledger.error());
    return corvyn::make_error(ledger.error());
  }
  if (ledger->empty()) return std::optional<RegisteredKeyRecord>();
  auto probed = probe_is_u2f_only();
  const bool u2f = probed && *probed;
  auto candidates = ledger_credential_ids(*ledger, u2f);
  if (candidates.empty()) return std::optional<RegisteredKeyRecord>();

  std::optional<Bytes> answered;
  if (u2f) {
    auto found = device::send_device_request<std::optional<Bytes>>(
        qxv_fido_core::kind::IdentifyKeyU2f{std::move(candidates)}, device::noop_sink());
    if (found) answered = std::move(*found);
  } else {
    auto found = device::build_identify_request(std::move(candidates), pin);
    if (found) answered = std::move(*found);
  }
  if (!answered || answered->empty()) return std::optional<RegisteredKeyRecord>();
  auto record = touch_last_connected(app, *ledger, *answered);
  corvyn::log::info(kCommandsTarget, "Identify key: {}", record ? "matched" : "not in the ledger");
  return record;
}

corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key_silent(const AppHandle& app) {
  auto ledger = load_key_store(app);
  if (!ledger) return corvyn::make_error(ledger.error());
  if (ledger->empty()) return std::optional<RegisteredKeyRecord>();
  auto probed = probe_is_u2f_only();
  if (!probed || !*probed) return std::optional<RegisteredKeyRecord>();
  auto candidates = ledger_credential_ids(*ledger, true);
  if (candidates.empty()) return std::optional<RegisteredKeyRecord>();
  auto found = device::send_device_request<std::optional<Bytes>>(
      qxv_fido_core::kind::IdentifyKeyU2fSilent{std::move(candidates)}, device::noop_sink());
  if (!found || !*found || (*found)->empty()) return std::optional<RegisteredKeyRecord>();
  return touch_last_connected(app, *ledger, **found);
}

corvyn::Result<RegisteredKeyRecord> reregister_key(const AppHandle& app, const std::string& record_id,
                                                   const std::optional<std::string>& pin, bool allow_model_mismatch) {
  auto ledger = load_key_store(app);
  if (!ledger) return corvyn::make_error(ledger.error());
  const auto target = std::find_if(ledger->begin(), ledger->end(), [&](const auto& r) { return r.id == record_id; });
  if (target == ledger->end()) return corvyn::make_error(std::string(kRecordNotFoundText));
  auto info = device::fetch_device_info();
  if (!info) return corvyn::make_error(info.error());
  const bool u2f = info->protocol == "u2f";
  if (is_u2f_protocol(target->protocol) != u2f) {
    return corvyn::make_error(
        "REREGISTER_PROTOCOL_MISMATCH: 接続中のキーと登録済みのキーの種類 (FIDO2 / U2F) が異なるため、再登録できません。");
  }
  if (!allow_model_mismatch && aaguid_models_differ(target->aaguid, info->aaguid)) {
    return corvyn::make_error("REREGISTER_MODEL_MISMATCH: 接続中のキーは、登録済みのキーとは別の機種です。");
  }
  const auto candidates = ledger_credential_ids(*ledger, u2f);
  auto anchor = register_anchor_credential(*info, candidates, pin, false);
  if (!anchor) {
    if (!is_already_registered_error(anchor.error())) return corvyn::make_error(anchor.error());
    auto found = find_record_for_connected_key(*ledger, candidates, u2f, pin);
    if (!found) return corvyn::make_error(std::string(kAlreadyRegisteredText));
    if (found->id == record_id) {
      return corvyn::make_error(fmt::format(
          "REREGISTER_NOT_NEEDED:{}: このキーは既にこのレコードとして照合できるため、再登録の必要はありません。", found->id));
    }
    return corvyn::make_error(
        fmt::format("REREGISTER_OTHER_RECORD:{}: このキーは別のレコードとして登録されています。", found->id));
  }

  const std::string now = corvyn::now_rfc3339();
  const std::string product_name = ledger_product_name(model_description(app, info->aaguid), *info);
  RegisteredKeyRecord updated;
  auto written = change_key_store(app, [&](KeyRecords& records) -> corvyn::Result<bool> {
    const auto stored = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == record_id; });
    // Removed while the key was asked: nothing brings it back.
    if (stored == records.end()) return corvyn::make_error(std::string(kRecordNotFoundText));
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
