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

// The JSON text of a reply or event for the page. Bytes that are not UTF-8 (from a file, a key or a
// paste) become U+FFFD: the reply still reaches the page rather than failing as a whole.
std::string page_json_text(const Json& value);

// Reads the request body; the refusal text names what is wrong. The arguments are moved out of `body`.
struct PageCall {
  std::string name;
  Json args;
};
corvyn::Result<PageCall> parse_page_call(Json body);

// The largest call the page may send: save_binary_file at its 32 MiB maximum is 44,739,244 Base64 characters
// plus its path, and a file of 32 MiB + 1 must still reach that command's own refusal.
inline constexpr std::size_t kMaxPageCallBytes = 48 * 1024 * 1024;
// Nesting a call may have; no command takes more than a few levels.
inline constexpr std::size_t kMaxPageCallDepth = 64;

// One call as the page sent it (JSON text): a text over kMaxPageCallBytes is refused before it is read, one
// nested deeper than kMaxPageCallDepth while it is parsed; parsing is linear in the size of the text.
corvyn::Result<PageCall> read_page_call(std::string_view text);
// The refusal of a call over kMaxPageCallBytes, for shells that see its size before they read it.
std::string oversized_page_call_text(std::size_t bytes);

// Answers one call from the window `window`: `reply` gets the envelope exactly once (possibly later and on
// another thread). Runs on the shell's main thread.
void handle_page_call(const AppContext& context, PlatformShell& shell, const AppHandle& app,
                      const std::string& window, PageCall call, std::function<void(Json)> reply);

}  // namespace corvyn_key_manager_lib::shell
