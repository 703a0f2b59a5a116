#pragma once
// Identification: which ledger record the connected key belongs to, asked of the key itself.
#include <optional>
#include <string>

#include "app_handle.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"

namespace corvyn_key_manager_lib::ledger {

// The record of the connected key, or none; only a ledger that cannot be loaded is an error.
corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key(const AppHandle& app,
                                                                          const std::optional<std::string>& pin);
// The same for U2F-only keys, without a touch; FIDO2 keys answer none.
corvyn::Result<std::optional<RegisteredKeyRecord>> identify_connected_key_silent(const AppHandle& app);

}  // namespace corvyn_key_manager_lib::ledger
