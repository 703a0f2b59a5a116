#pragma once
// Re-registration: a record moves onto a new anchor on the connected key (after a reset, typically), keeping
// the user's details. The record is found again under the data-file lock after the key was asked: one removed
// meanwhile is not brought back.
#include <optional>
#include <string>

#include "app_handle.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"

namespace corvyn_key_manager_lib::ledger {

corvyn::Result<RegisteredKeyRecord> reregister_key(const AppHandle& app, const std::string& record_id,
                                                   const std::optional<std::string>& pin, bool allow_model_mismatch);

// True when both AAGUIDs normalise to texts and the texts differ.
bool aaguid_models_differ(const std::string& record_aaguid, const std::string& key_aaguid);

}  // namespace corvyn_key_manager_lib::ledger
