#pragma once
// The page's 54 backend commands: matching, argument reading and answering.
#include "app_handle.h"
#include "shell/shell.h"

namespace corvyn_key_manager_lib::commands {

// Called by the shell on its main thread for every command call it has let through. Returns false, leaving
// the call untouched, when the name is none of the 54 (the shell then rejects it with
// "Command {} not found"); otherwise owns the call and answers it exactly once.
bool dispatch_command(const AppHandle& app, shell::CommandCall& call);

}  // namespace corvyn_key_manager_lib::commands
