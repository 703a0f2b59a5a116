#pragma once
// The page's side of the shell: one call from the page ({"cmd": NAME, "args": {...}}) is checked and
// answered by the shell's own commands or handed to the program's command dispatcher. Replies reach the
// page as the envelope {"ok": true, "value": ...} or {"ok": false, "error": TEXT}.
#include <functional>
#include <string>

#include "app_config.h"
#include "app_handle.h"
#include "shell/platform_shell.h"

namespace corvyn_key_manager_lib::shell {

using corvyn::Json;

Json reply_ok(Json value);
Json reply_error(const Json& error);  // a text stays as it is; anything else is written as JSON text

// Reads the request body; the refusal text names what is wrong.
struct PageCall {
  std::string name;
  Json args;
};
corvyn::Result<PageCall> parse_page_call(const Json& body);

// Answers one call from the window `window`: `reply` gets the envelope exactly once (possibly later and on
// another thread). Runs on the shell's main thread.
void handle_page_call(const AppContext& context, PlatformShell& shell, const AppHandle& app,
                      const std::string& window, PageCall call, std::function<void(Json)> reply);

}  // namespace corvyn_key_manager_lib::shell
