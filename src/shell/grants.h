#pragma once
// What the page may call in the shell and its plug-ins, and from which window.
#include <string>
#include <string_view>
#include <vector>

#include "corvyn/json.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib::shell {

struct Grant {
  std::string command;                 // "plugin:NAME|COMMAND"
  std::vector<std::string> windows;    // labels of the windows that may call it
  std::vector<std::string> url_scope;  // glob patterns the "url" argument must match; empty: no scope
};

using GrantTable = std::vector<Grant>;

// True when `name` is a command of the shell or one of its plug-ins (as opposed to the program's own).
bool is_shell_command(std::string_view name);

// Allows a shell command called from `window` with `args` only when a grant names the window and, for a
// scoped command, the URL matches one of its patterns. The refusal text says why.
corvyn::Result<void> check_grant(const GrantTable& grants, std::string_view name, std::string_view window,
                                 const corvyn::Json& args);

// Glob match where "*" stands for any text (possibly empty) and every other character for itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvyn_key_manager_lib::shell
