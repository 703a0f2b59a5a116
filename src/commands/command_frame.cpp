/*
 * Holds the plain helpers that answer a call and word its errors; answer sends a value through
 * resolve and an error through reject, moving the payload into the call.
 */
#include "commands/command_frame.h"

#include <fmt/format.h>

namespace corvyn_key_manager_lib::commands {

void resolve(shell::CommandCall& call, Json value) { call.resolve(std::move(value)); }

// The error text is sent as a bare JSON string, not wrapped in an object.
void reject(shell::CommandCall& call, std::string text) { call.reject(Json(std::move(text))); }

void answer(shell::CommandCall& call, Outcome outcome) {
  if (outcome.ok()) {
    resolve(call, std::move(*outcome));
  } else {
    reject(call, outcome.error());
  }
}

std::string task_error_text(const runtime::TaskFailure& failure) {
  return fmt::format("タスク実行エラー: {}", runtime::describe(failure));
}

std::string not_available(std::string_view command) {
  return fmt::format("{} is not available in this build yet", command);
}

}  // namespace corvyn_key_manager_lib::commands
