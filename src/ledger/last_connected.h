#pragma once
// The last-connected time of a ledger record, set when the key is registered again or recognised.
#include <optional>

#include "app_handle.h"
#include "ledger/key_store.h"
#include "qxv_fido_core/requests.h"

namespace corvyn_key_manager_lib::ledger {

// The record with lastConnectedAt set to now. The record is found again by its id under the data-file lock and
// only that member changes, so an edit saved while the key was asked stays; a record removed meanwhile is not
// written back. A failed write is only logged ("Update last connected time").
RegisteredKeyRecord touch_record(const AppHandle& app, const RegisteredKeyRecord& record);

// touch_record for the ledger record (of `ledger`, as loaded before the key was asked) whose anchor is
// `anchor_id` written in lower-case hexadecimal; none when no record has it.
std::optional<RegisteredKeyRecord> touch_last_connected(const AppHandle& app, const KeyRecords& ledger,
                                                        const qxv_fido_core::Bytes& anchor_id);

}  // namespace corvyn_key_manager_lib::ledger
