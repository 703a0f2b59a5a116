#pragma once
// Registration, identification and re-registration: the ledger commands that talk to the connected key.
// None of them holds the data-file lock while the key is asked; after the exchange each re-reads its record
// under the lock and changes only its own members, so an edit saved while the key waited survives.
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::ledger {

struct RegisterKeyArgs {
  std::string nickname;
  std::string color_tag;
  std::string memo;
  std::vector<std::string> tags;
  std::optional<std::string> pin;
  std::optional<corvyn::Json> custom_fields;
  bool allow_touch_only = false;
};

struct RegisterKeyResult {
  RegisteredKeyRecord record;
  bool is_already_registered = false;
};

corvyn::Json to_json(const RegisterKeyResult& result);

corvyn::Result<RegisterKeyResult> register_key(const AppHandle& app, const RegisterKeyArgs& args);
// The record of the connected key, or none; only a ledger that cannot be loaded is an error.
corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key(const AppHandle& app,
                                                                          const std::optional<std::string>& pin);
corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key_silent(const AppHandle& app);
corvyn::Result<RegisteredKeyRecord> reregister_key(const AppHandle& app, const std::string& record_id,
                                                   const std::optional<std::string>& pin, bool allow_model_mismatch);

// Sets lastConnectedAt of the ledger record whose anchor is `anchor_id` (taken from `ledger`, re-read under
// the lock before writing); none when no record has it. A failed write is only logged.
std::optional<RegisteredKeyRecord> touch_last_connected(const AppHandle& app, const KeyRecords& ledger,
                                                        const qxv_fido_core::Bytes& anchor_id);

// True when both AAGUIDs normalise to texts and the texts differ.
bool aaguid_models_differ(const std::string& record_aaguid, const std::string& key_aaguid);

}  // namespace corvyn_key_manager_lib::ledger
