#include "ledger/registration.h"

#include "corvyn/date_time.h"
#include "corvyn/hex.h"
#include "corvyn/log.h"
#include "corvyn/trim.h"
#include "corvyn/uuid.h"
#include "data_files_lock.h"
#include "device/client.h"
#include "ledger/anchor_requests.h"
#include "ledger/last_connected.h"
#include "ledger/ledger_template.h"
#include "ledger/model_name.h"
#include "ledger/record_edits.h"
#include "ledger/template_rules.h"
#include "qxv_fido_core/anchor.h"

namespace corvyn_key_manager_lib::ledger {
namespace {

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

}  // namespace

corvyn::Json to_json(const RegisterKeyResult& result) {
  corvyn::Json out = corvyn::Json::object();
  out["record"] = to_json(result.record);
  out["isAlreadyRegistered"] = result.is_already_registered;
  return out;
}

corvyn::Result<RegisterKeyResult> register_key(const AppHandle& app, const RegisterKeyArgs& args) {
  // The ledger is read, the key asked and the record written as one step: a second registration of the
  // same key waits, then finds this one's record and anchor instead of adding its own.
  auto serial = lock_registrations(app);
  if (!serial) return corvyn::make_error(serial.error());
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

}  // namespace corvyn_key_manager_lib::ledger
