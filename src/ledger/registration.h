#pragma once
// Registration: the connected key enters the ledger with a new anchor, or is recognised as already there.
// Registrations and re-registrations run one at a time (the registration lock); the data-file lock is never
// held while the key is asked.
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "corvyn/json.h"
#include "corvyn/result.h"
#include "ledger/key_store.h"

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

}  // namespace corvyn_key_manager_lib::ledger
