#pragma once
// The application's own log entries beside the logger itself: the panic hook, the page's log lines and the
// one-line outcome of named user operations.
#include <optional>
#include <string>
#include <string_view>

#include "corvyn/log.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::app_log {

inline constexpr std::string_view kTarget = "corvyn_key_manager_lib::app_log";

// A panic: an exception that escaped a task, or an uncaught one that ends the process.
struct PanicInfo {
  std::string location;                // "src/commands/app_commands.cpp:40:7"
  std::optional<std::string> message;  // the exception's text, when it has one
};

// "panicked at <location>" followed, when there is a message, by ":" , a line feed and the message.
std::string describe_panic(const PanicInfo& panic);

// Puts `log_panic` in place of the panic hook installed so far (the default report on standard error),
// keeping that one to call after logging; uncaught exceptions that end the process go the same way.
// Installing it again changes nothing.
void install_panic_hook();

// The hook: logs "Panic: {}" at Error, then hands the panic to the previous hook.
void log_panic(const PanicInfo& panic);

// Where every panic goes: the installed hook, or the default report while none is installed.
void report_panic(const PanicInfo& panic);

// Copies `text` with " | " in place of every carriage return and every line feed, and every other control
// character written out (C0 and DEL as \xNN, C1 as \u00NN), so one message stays one line of plain text.
std::string replace_line_breaks(std::string_view text);

// One of the page's own log lines: "[frontend] {}" at the level named by `level` ("error", "warn",
// anything else Info), the message cut to 2,000 characters, its line breaks replaced and other control
// characters escaped.
void write_frontend_log(std::string_view level, std::string_view message);

// "{} failed: {}" at Warn: the failure line of an operation that logs only its failures.
void log_operation_failure(std::string_view operation, std::string_view error);

// Logs the outcome of a named user operation ("{} succeeded" at Info or "{} failed: {}" at Warn) and
// gives it back unchanged.
template <class T>
corvyn::Result<T> log_operation_result(std::string_view operation, corvyn::Result<T> result) {
  if (result.ok()) {
    corvyn::log::info(kTarget, "{} succeeded", operation);
  } else {
    log_operation_failure(operation, result.error());
  }
  return result;
}

}  // namespace corvyn_key_manager_lib::app_log
