/*
 * Declares the functions that the dispatcher's table points to. Their signatures matter: a handler
 * taking references is run inside the dispatcher call, and one returning an awaitable takes its
 * handle and call by value, so that both live in the coroutine while it is suspended. An
 * asynchronous handler usually reads its arguments first, then moves the call into a blocking task
 * that answers it. A new handler is declared here and entered in the table, and its signature must
 * match one of the two handler types exactly.
 */
#pragma once
// The handlers of the 54 commands, one per command and named as it, grouped by the file that holds them.
#include <functional>

#include "commands/command_frame.h"

namespace corvyn_key_manager_lib::commands {

// app_commands.cpp
void exit_app(const AppHandle& app, shell::CommandCall& call);
// Synchronous, so it holds up the main thread until it returns.
void write_frontend_log(const AppHandle& app, shell::CommandCall& call);
asio::awaitable<void> save_binary_file(AppHandle app, shell::CommandCall call);

// device_commands.cpp
asio::awaitable<void> get_device_status(AppHandle app, shell::CommandCall call);
// Requires the text argument deviceId and answers with the device status that the selection
// returns.
asio::awaitable<void> select_device(AppHandle app, shell::CommandCall call);
// Takes no arguments; its reply combines the key's description with its metadata status, so it
// needs the app handle, unlike the two above.
asio::awaitable<void> get_device_info(AppHandle app, shell::CommandCall call);

// uninstall_commands.cpp
asio::awaitable<void> uninstall_app(AppHandle app, shell::CommandCall call);

// key_settings_commands.cpp
asio::awaitable<void> set_pin(AppHandle app, shell::CommandCall call);
asio::awaitable<void> change_pin(AppHandle app, shell::CommandCall call);
asio::awaitable<void> get_pin_retries(AppHandle app, shell::CommandCall call);
asio::awaitable<void> set_min_pin_length(AppHandle app, shell::CommandCall call);
asio::awaitable<void> force_change_pin(AppHandle app, shell::CommandCall call);
asio::awaitable<void> toggle_always_uv(AppHandle app, shell::CommandCall call);
asio::awaitable<void> get_passkey_metadata(AppHandle app, shell::CommandCall call);
asio::awaitable<void> list_passkeys(AppHandle app, shell::CommandCall call);
asio::awaitable<void> delete_passkey(AppHandle app, shell::CommandCall call);
asio::awaitable<void> get_bio_sensor_info(AppHandle app, shell::CommandCall call);
asio::awaitable<void> list_fingerprints(AppHandle app, shell::CommandCall call);
asio::awaitable<void> set_fingerprint_name(AppHandle app, shell::CommandCall call);
asio::awaitable<void> remove_fingerprint(AppHandle app, shell::CommandCall call);
// Takes the call by reference, like the other synchronous handlers. Such a handler must not keep
// the references after it returns: work that goes on later needs the call moved into it and a copy
// of the handle.
void start_bio_enroll(const AppHandle& app, shell::CommandCall& call);
// Runs `hook` at the start of every enrolment's blocking task, before its request (a test's delay; the
// product sets none); an empty one removes it.
void set_bio_enroll_task_hook(std::function<void()> hook);
asio::awaitable<void> cancel_bio_enroll(AppHandle app, shell::CommandCall call);
asio::awaitable<void> reset_device(AppHandle app, shell::CommandCall call);
asio::awaitable<void> start_reset_wizard(AppHandle app, shell::CommandCall call);
asio::awaitable<void> cancel_reset(AppHandle app, shell::CommandCall call);

// mds_commands.cpp
asio::awaitable<void> get_mds_status(AppHandle app, shell::CommandCall call);
asio::awaitable<void> update_mds(AppHandle app, shell::CommandCall call);
asio::awaitable<void> lookup_mds(AppHandle app, shell::CommandCall call);
asio::awaitable<void> lookup_mds_raw(AppHandle app, shell::CommandCall call);

// ledger_commands.cpp
asio::awaitable<void> get_registered_keys(AppHandle app, shell::CommandCall call);
asio::awaitable<void> register_key(AppHandle app, shell::CommandCall call);
asio::awaitable<void> reregister_key(AppHandle app, shell::CommandCall call);
asio::awaitable<void> identify_connected_key(AppHandle app, shell::CommandCall call);
asio::awaitable<void> identify_connected_key_silent(AppHandle app, shell::CommandCall call);
asio::awaitable<void> update_key_memo(AppHandle app, shell::CommandCall call);
asio::awaitable<void> delete_registered_key(AppHandle app, shell::CommandCall call);
asio::awaitable<void> get_ledger_template(AppHandle app, shell::CommandCall call);
asio::awaitable<void> save_ledger_template(AppHandle app, shell::CommandCall call);
asio::awaitable<void> export_ledger_csv(AppHandle app, shell::CommandCall call);

// backup_commands.cpp
asio::awaitable<void> export_backup_password(AppHandle app, shell::CommandCall call);
// Takes an optional pin: missing and null mean the same, and any other type than text is refused.
asio::awaitable<void> export_backup_hmac(AppHandle app, shell::CommandCall call);
// Works on the text in backupContent alone and does not use the app handle.
asio::awaitable<void> inspect_backup_file(AppHandle app, shell::CommandCall call);
// Requires both backupContent and password, checked in that order before any work starts.
asio::awaitable<void> import_backup_password(AppHandle app, shell::CommandCall call);
// Requires backupContent, while pin may be missing or null.
asio::awaitable<void> import_backup_hmac(AppHandle app, shell::CommandCall call);
// Requires filePath and content, and answers null once the file is saved. The caller passes the
// backup text itself; nothing is exported here.
asio::awaitable<void> save_backup_file(AppHandle app, shell::CommandCall call);

// health_playground_commands.cpp
asio::awaitable<void> run_health_check(AppHandle app, shell::CommandCall call);
asio::awaitable<void> playground_register(AppHandle app, shell::CommandCall call);
asio::awaitable<void> playground_authenticate(AppHandle app, shell::CommandCall call);
asio::awaitable<void> playground_pin_requirement(AppHandle app, shell::CommandCall call);

// devtools_commands.cpp
asio::awaitable<void> execute_ctap_command(AppHandle app, shell::CommandCall call);
// Accepts input, hex and format, each of them optional at this level.
asio::awaitable<void> dev_decode_cbor(AppHandle app, shell::CommandCall call);
// Requires json as text, not as a nested object, and accepts an optional format.
asio::awaitable<void> dev_encode_cbor(AppHandle app, shell::CommandCall call);
asio::awaitable<void> dev_parse_jwt(AppHandle app, shell::CommandCall call);
// Requires path; a failed background task is reported with the same file error wording as other
// read failures.
asio::awaitable<void> dev_read_file_text(AppHandle app, shell::CommandCall call);

}  // namespace corvyn_key_manager_lib::commands
