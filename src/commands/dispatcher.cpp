/*
 * Finds the handler for a command name in a fixed table and starts it. The variant in each entry
 * decides how: a synchronous handler runs at once on the caller's thread and borrows the call,
 * while an asynchronous one takes the call over and is spawned on the runtime. Argument checks and
 * answers are left to the handlers. A new command needs an entry in the table, a matching array
 * size and, if its name falls outside the current lengths, new length bounds.
 */
#include "commands/dispatcher.h"

#include <array>
#include <string_view>
#include <variant>

#include "commands/handlers.h"

namespace corvyn_key_manager_lib::commands {
namespace {

// One table entry. The handler's signature selects the variant's alternative, so changing a
// handler from synchronous to a coroutine changes how it is run without an edit to its entry.
struct Command {
  std::string_view name;
  std::variant<SyncHandler, AsyncHandler> handler;
};

// Ordered by name length, then in comparison order within a length.
constexpr std::array<Command, 54> kCommands{{
    {"set_pin", set_pin},
    {"exit_app", exit_app},
    {"change_pin", change_pin},
    {"update_mds", update_mds},
    {"lookup_mds", lookup_mds},
    {"register_key", register_key},
    {"reset_device", reset_device},
    {"cancel_reset", cancel_reset},
    {"select_device", select_device},
    {"list_passkeys", list_passkeys},
    {"uninstall_app", uninstall_app},
    {"dev_parse_jwt", dev_parse_jwt},
    {"reregister_key", reregister_key},
    {"delete_passkey", delete_passkey},
    {"get_mds_status", get_mds_status},
    {"lookup_mds_raw", lookup_mds_raw},
    {"get_device_info", get_device_info},
    {"update_key_memo", update_key_memo},
    {"get_pin_retries", get_pin_retries},
    {"dev_decode_cbor", dev_decode_cbor},
    {"dev_encode_cbor", dev_encode_cbor},
    {"start_bio_enroll", start_bio_enroll},
    {"force_change_pin", force_change_pin},
    {"toggle_always_uv", toggle_always_uv},
    {"save_backup_file", save_backup_file},
    {"save_binary_file", save_binary_file},
    {"run_health_check", run_health_check},
    {"get_device_status", get_device_status},
    {"list_fingerprints", list_fingerprints},
    {"cancel_bio_enroll", cancel_bio_enroll},
    {"export_ledger_csv", export_ledger_csv},
    {"remove_fingerprint", remove_fingerprint},
    {"start_reset_wizard", start_reset_wizard},
    {"set_min_pin_length", set_min_pin_length},
    {"export_backup_hmac", export_backup_hmac},
    {"import_backup_hmac", import_backup_hmac},
    {"dev_read_file_text", dev_read_file_text},
    {"write_frontend_log", write_frontend_log},
    {"get_registered_keys", get_registered_keys},
    {"get_bio_sensor_info", get_bio_sensor_info},
    {"inspect_backup_file", inspect_backup_file},
    {"get_ledger_template", get_ledger_template},
    {"playground_register", playground_register},
    {"get_passkey_metadata", get_passkey_metadata},
    {"set_fingerprint_name", set_fingerprint_name},
    {"execute_ctap_command", execute_ctap_command},
    {"save_ledger_template", save_ledger_template},
    {"delete_registered_key", delete_registered_key},
    {"identify_connected_key", identify_connected_key},
    {"export_backup_password", export_backup_password},
    {"import_backup_password", import_backup_password},
    {"playground_authenticate", playground_authenticate},
    {"playground_pin_requirement", playground_pin_requirement},
    {"identify_connected_key_silent", identify_connected_key_silent},
}};

// The bounds follow the table: "set_pin" has 7 characters and "identify_connected_key_silent" has
// 29. A name added outside this range would be turned away before the search, though it is in the
// table.
constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 29;

// Gives a pointer into the static table, which stays valid after the call that supplied the name
// has been moved, or nullptr for an unknown name.
const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  // A plain scan that returns the first match; it does not depend on the table's order. Names must
  // match exactly, case included.
  for (const auto& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool dispatch_command(const AppHandle& app, shell::CommandCall& call) {
  const Command* command = find_command(call.name);
  // Returns before anything is moved, which lets the caller still use the call to reject it.
  if (!command) return false;
  if (const auto* sync = std::get_if<SyncHandler>(&command->handler)) {
    (*sync)(app, call);
  } else {
    // The call is moved into the coroutine's parameter and the handle is copied, because the task
    // can outlive this function and its references. The caller must not use the call afterwards.
    runtime::spawn(std::get<AsyncHandler>(command->handler)(app, std::move(call)));
  }
  // Means that the command was known and started, not that it succeeded; errors travel through the
  // call's own answer.
  return true;
}

}  // namespace corvyn_key_manager_lib::commands
