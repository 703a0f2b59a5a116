#include "app_log.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>

namespace corvyn_key_manager_lib::app_log {
namespace {

using PanicHook = std::function<void(const PanicInfo&)>;

// The usual report on standard error, as written when no hook of the program's is in place.
void default_report(const PanicInfo& panic) {
  std::fprintf(stderr, "%s\n", describe_panic(panic).c_str());
}

struct Hooks {
  std::mutex mutex;
  PanicHook current = default_report;
  PanicHook previous;
  std::terminate_handler previous_terminate = nullptr;
  bool installed = false;
};

Hooks& hooks() {
  static auto* state = new Hooks;  // used until the very end of the process
  return *state;
}

// An exception nobody caught is about to end the process: report it as a panic, then let the handler
// that was there before end the process as it would have.
[[noreturn]] void on_terminate() {
  PanicInfo panic{"<uncaught exception>", std::nullopt};
  if (auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      panic.message = e.what();
    } catch (...) {
    }
  }
  report_panic(panic);
  std::terminate_handler previous;
  {
    std::lock_guard lock(hooks().mutex);
    previous = hooks().previous_terminate;
  }
  if (previous) previous();
  std::abort();
}

// Takes at most `limit` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && count++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string describe_panic(const PanicInfo& panic) {
  std::string text = "panicked at " + panic.location;
  if (panic.message) text += ":\n" + *panic.message;
  return text;
}

void install_panic_hook() {
  std::lock_guard lock(hooks().mutex);
  if (hooks().installed) return;  // a second install would make the hook its own previous hook
  hooks().installed = true;
  hooks().previous = std::move(hooks().current);
  hooks().current = log_panic;
  hooks().previous_terminate = std::set_terminate(on_terminate);
}

void log_panic(const PanicInfo& panic) {
  corvyn::log::error(kTarget, "Panic: {}", describe_panic(panic));
  PanicHook previous;
  {
    std::lock_guard lock(hooks().mutex);
    previous = hooks().previous;
  }
  if (previous) previous(panic);
}

void report_panic(const PanicInfo& panic) {
  PanicHook current;
  {
    std::lock_guard lock(hooks().mutex);
    current = hooks().current;
  }
  current(panic);
}

std::string replace_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\r' || c == '\n') {
      out += " | ";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080..U+009F in UTF-8
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write_frontend_log(std::string_view level, std::string_view message) {
  using corvyn::log::Level;
  const Level chosen = level == "error" ? Level::Error : level == "warn" ? Level::Warn : Level::Info;
  if (!corvyn::log::enabled(chosen, kTarget)) return;
  // A CR LF pair counts as one break: fold it to a lone LF before replacing.
  std::string folded;
  const std::string_view kept = first_characters(message, 2000);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;
    folded += kept[i];
  }
  corvyn::log::log(chosen, kTarget, "[frontend] {}", replace_line_breaks(folded));
}

void log_operation_failure(std::string_view operation, std::string_view error) {
  corvyn::log::warn(kTarget, "{} failed: {}", operation, error);
}

}  // namespace corvyn_key_manager_lib::app_log
