#pragma once
// Starting a shell script that outlives the application.
#include <string>

#include "corvyn/result.h"

namespace corvyn_key_manager_lib::uninstall {

// Runs `sh -c script` in a session of its own, not a child of this process, so it runs on after the
// application has ended. It inherits the standard streams and no other open file. The error says why it
// could not be started.
corvyn::Result<void> start_detached_script(const std::string& script);

}  // namespace corvyn_key_manager_lib::uninstall
