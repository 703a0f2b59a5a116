#pragma once
// The frame every asynchronous command runs in: its task reads the arguments, does its work in one
// blocking task, awaits it and answers the call with the outcome.
#include <asio/awaitable.hpp>

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "app_handle.h"
#include "commands/args.h"
#include "corvyn/json.h"
#include "corvyn/result.h"
#include "runtime.h"
#include "shell/shell.h"

namespace corvyn_key_manager_lib::commands {

// A command handled inside the dispatcher call, on the main thread: answered there, or its call handed on to a
// task it spawns.
using SyncHandler = void (*)(const AppHandle& app, shell::CommandCall& call);
// A command run as a task of the runtime; it owns its call and answers it once.
using AsyncHandler = asio::awaitable<void> (*)(AppHandle app, shell::CommandCall call);

// What a command's work gives: the reply as JSON (null for commands without a result) or an error text.
using Outcome = corvyn::Result<Json>;

void resolve(shell::CommandCall& call, Json value);
void reject(shell::CommandCall& call, std::string text);
// Resolves a value, rejects an error text unchanged.
void answer(shell::CommandCall& call, Outcome outcome);

// "タスク実行エラー: {}" with the runtime's description of the failed blocking task.
std::string task_error_text(const runtime::TaskFailure& failure);

// The rejection of a command whose feature is not part of this build yet.
std::string not_available(std::string_view command);

// Runs `work` (returning an Outcome) in one blocking task and answers the call with what it gives; a
// failed blocking task is rejected with the task error text.
template <class Work>
asio::awaitable<void> answer_from_blocking(shell::CommandCall call, Work work,
                                           std::source_location where = std::source_location::current()) {
  // The awaited task is made in a statement of its own: g++ 12 can destroy temporaries of a co_await
  // expression twice.
  auto task = runtime::run_blocking(std::move(work), where);
  auto joined = co_await std::move(task);
  if (!joined.ok()) {
    reject(call, task_error_text(joined.failure));
  } else {
    answer(call, std::move(*joined.value));
  }
}

// For the cancel commands: runs `work` in one blocking task and resolves null whatever became of it. A
// cancel only raises a flag the running operation polls; a failure here must not tell the page that the
// operation it wants stopped is still its to wait for.
template <class Work>
asio::awaitable<void> resolve_null_after_blocking(shell::CommandCall call, Work work,
                                                  std::source_location where = std::source_location::current()) {
  auto task = runtime::run_blocking(std::move(work), where);
  co_await std::move(task);
  resolve(call, nullptr);
}

}  // namespace corvyn_key_manager_lib::commands
