/*
 * Turns one JSON call from the page into a checked PageCall and routes it to whoever answers it.
 * The text passes a size limit, a depth-bounded parse and a shape check. handle_page_call then
 * splits the path: shell commands must pass check_grant and are answered here through the platform
 * shell, while other names go to the command dispatcher. Both branches share one OneReply, so
 * callbacks held in several places still produce a single envelope.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "commands/dispatcher.h"
#include "corvyn/log.h"

namespace corvyn_key_manager_lib::shell {
namespace {

// Answers at most once, whatever the caller does with resolve and reject.
class OneReply {
 public:
  explicit OneReply(std::function<void(Json)> reply) : reply_(std::move(reply)) {}
  void send(Json envelope) {
    std::function<void(Json)> reply;
    {
      // The function is swapped out under the lock and called after it is released: a second send
      // finds an empty function, and a slow or re-entrant reply does not hold the mutex.
      std::lock_guard lock(mutex_);
      reply.swap(reply_);
    }
    if (reply) reply(std::move(envelope));
  }

 private:
  std::mutex mutex_;
  std::function<void(Json)> reply_;
};

std::optional<std::string> string_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

SaveDialogOptions read_save_options(const Json& args) {
  SaveDialogOptions options;
  options.title = string_arg(args, "title");
  options.default_path = string_arg(args, "defaultPath");
  if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
    for (const auto& filter : *filters) {
      if (!filter.is_object()) continue;
      // Entries of the wrong type are skipped rather than failing the call, and a filter without a
      // name keeps an empty one.
      SaveDialogOptions::Filter entry{string_arg(filter, "name").value_or(""), {}};
      if (auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array()) {
        for (const auto& e : *ext) {
          if (e.is_string()) entry.extensions.push_back(e.get<std::string>());
        }
      }
      options.filters.push_back(std::move(entry));
    }
  }
  return options;
}

void handle_shell_command(const AppContext& context, PlatformShell& shell, const PageCall& call,
                          const std::shared_ptr<OneReply>& reply) {
  const std::string& name = call.name;
  if (name == "plugin:app|name") return reply->send(reply_ok(context.product_name));
  if (name == "plugin:app|version") return reply->send(reply_ok(context.version));
  if (name == "plugin:dialog|save") {
    // The callback holds its own reference to the reply, because the dialog may answer after this
    // function has returned. No chosen path is a success with the value null, not an error.
    return shell.save_dialog(read_save_options(call.args), [reply](std::optional<std::string> path) {
      reply->send(reply_ok(path ? Json(*path) : Json(nullptr)));
    });
  }
  if (name == "plugin:dialog|message") {
    auto message = string_arg(call.args, "message").value_or("");
    auto title = string_arg(call.args, "title").value_or(context.product_name);
    return shell.message_dialog(title, message, [reply] { reply->send(reply_ok(nullptr)); });
  }
  if (name == "plugin:opener|open_url") {
    auto opened = shell.open_url(call.args.at("url").get<std::string>());  // the grant checked it is a text
    return reply->send(opened ? reply_ok(nullptr) : reply_error(opened.error()));
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    auto path = string_arg(call.args, "path");
    if (!path) return reply->send(reply_error("invalid args `path` for command `reveal_item_in_dir`"));
    auto revealed = shell.reveal_item(*path);
    return reply->send(revealed ? reply_ok(nullptr) : reply_error(revealed.error()));
  }
  reply->send(reply_error(fmt::format("Command {} not found", name)));
}

}  // namespace

Json reply_ok(Json value) {
  Json envelope = Json::object();
  envelope["ok"] = true;
  envelope["value"] = std::move(value);
  return envelope;
}

Json reply_error(const Json& error) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["error"] = error.is_string() ? error : Json(page_json_text(error));
  return envelope;
}

// Indent -1 keeps the text on one line and false leaves non-ASCII characters unescaped. The
// library's default error handler would throw on invalid UTF-8 instead of replacing it.
std::string page_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

corvyn::Result<PageCall> parse_page_call(Json body) {
  if (!body.is_object()) return corvyn::make_error("the call must be a JSON object");
  auto cmd = body.find("cmd");
  // is_string has to come before get_ref, which throws on a value of another type.
  if (cmd == body.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return corvyn::make_error("the call has no command name (\"cmd\")");
  }
  Json args = Json::object();
  // Missing and null arguments both become an empty object, so later lookups by name always work
  // on an object.
  if (auto a = body.find("args"); a != body.end() && !a->is_null()) {
    if (!a->is_object()) return corvyn::make_error("the call's \"args\" must be an object");
    args = std::move(*a);
  }
  return PageCall{cmd->get<std::string>(), std::move(args)};
}

std::string oversized_page_call_text(std::size_t bytes) {
  return fmt::format("the call is {} bytes, more than the {} bytes a call may have", bytes, kMaxPageCallBytes);
}

corvyn::Result<PageCall> read_page_call(std::string_view text) {
  // The limit is 48 * 1024 * 1024 = 50,331,648 bytes; a text of exactly that size is still parsed.
  if (text.size() > kMaxPageCallBytes) return corvyn::make_error(oversized_page_call_text(text.size()));
  auto body = corvyn::parse_json_bounded(text, kMaxPageCallDepth);
  if (!body) return corvyn::make_error(fmt::format("the call is not readable JSON: {}", body.error()));
  return parse_page_call(std::move(body).value());
}

void handle_page_call(const AppContext& context, PlatformShell& shell, const AppHandle& app,
                      const std::string& window, PageCall call, std::function<void(Json)> reply) {
  auto once = std::make_shared<OneReply>(std::move(reply));
  if (is_shell_command(call.name)) {
    // The grant is checked before any native service runs, and handle_shell_command relies on it
    // for the type of the url argument.
    if (auto allowed = check_grant(context.grants, call.name, window, call.args); !allowed) {
      corvyn::log::warn("corvyn_shell", "Refused {}: {}", call.name, allowed.error());
      return once->send(reply_error(allowed.error()));
    }
    return handle_shell_command(context, shell, call, once);
  }
  // The name is copied while the arguments are moved, because the not-found text below still reads
  // call.name.
  CommandCall command{call.name, std::move(call.args), false,
                      [once](Json value) { once->send(reply_ok(std::move(value))); },
                      [once](Json error) { once->send(reply_error(error)); }};
  if (!commands::dispatch_command(app, command)) {
    once->send(reply_error(fmt::format("Command {} not found", call.name)));
  }
}

}  // namespace corvyn_key_manager_lib::shell
