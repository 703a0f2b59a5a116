/*
 * Decides whether a window may call a shell command: first by the command's grant and its window
 * labels, then, for a scoped grant, by matching the URL argument with a backtracking glob matcher.
 */
#include "shell/grants.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvyn_key_manager_lib::shell {

bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Goes back to the latest star and lets it take one more character. For "a*c" on "abc", c
      // fails against b, so the star takes b and c then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

corvyn::Result<void> check_grant(const GrantTable& grants, std::string_view name, std::string_view window,
                                 const corvyn::Json& args) {
  // The first grant with this name decides; a second entry for the same command is not consulted.
  auto grant = std::find_if(grants.begin(), grants.end(), [&](const Grant& g) { return g.command == name; });
  if (grant == grants.end() ||
      std::find(grant->windows.begin(), grant->windows.end(), window) == grant->windows.end()) {
    return corvyn::make_error(fmt::format("{} not allowed on window \"{}\"", name, window));
  }
  if (grant->url_scope.empty()) return {};
  // Arguments that are no object yield the end iterator, so they are refused just like a missing
  // url.
  const auto url = args.is_object() ? args.find("url") : args.end();
  if (url == args.end() || !url->is_string()) {
    return corvyn::make_error(fmt::format("{} not allowed: no URL given", name));
  }
  const std::string& text = url->get_ref<const std::string&>();
  for (const auto& pattern : grant->url_scope) {
    if (glob_match(pattern, text)) return {};
  }
  return corvyn::make_error(fmt::format("{} not allowed: \"{}\" is outside the permitted scope", name, text));
}

}  // namespace corvyn_key_manager_lib::shell
