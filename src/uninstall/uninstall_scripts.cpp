/*
 * Builds the uninstall scripts as text, running nothing itself. macos_uninstall_script chains the
 * ways to get rid of the bundle into one if/elif/else and appends data_removal_script when there
 * are directories. Paths pass through shell_word on their way into a command.
 */
#include "uninstall/uninstall_scripts.h"

#include <fmt/format.h>

#include "corvyn/utf8.h"

namespace corvyn_key_manager_lib::uninstall {

// Closes the quotes, adds an escaped quote and reopens them, so it's becomes 'it'\''s'.
std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

std::string applescript_string(std::string_view text) {
  std::string literal = "\"";
  for (const char c : text) {
    // The added backslash goes straight to the output, so it is not escaped again.
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  literal += '"';
  return literal;
}

std::string data_removal_script(const std::vector<std::filesystem::path>& data_dirs, long pid) {
  // kill -0 only tests that the process exists. After 300 rounds, about 60 s, the script goes on
  // even if it does.
  std::string script = fmt::format(
      "i=0\n"
      "while kill -0 {} 2>/dev/null && [ \"$i\" -lt 300 ]; do\n"
      "  sleep 0.2\n"
      "  i=$((i + 1))\n"
      "done\n",
      pid);
  // The -- keeps a leading dash from being read as an option.
  for (const auto& dir : data_dirs) script += "rm -rf -- " + shell_word(dir.string()) + "\n";
  return script;
}

std::string macos_uninstall_script(const std::filesystem::path& bundle, const std::optional<std::filesystem::path>& trash_dir,
                                   const std::vector<std::filesystem::path>& data_dirs, long pid) {
  const std::string bundle_word = shell_word(bundle.string());
  // Quoted twice: as an AppleScript literal here, then as a shell word around the whole command,
  // which the shell strips first.
  const std::string finder = "tell application \"Finder\" to delete POSIX file " + applescript_string(bundle.string());
  std::string script = "if sleep 0.8; then\n";
  std::string branch = "  if ";
  if (trash_dir) {
    // Without an existing Trash directory mv would rename the bundle to ~/.Trash instead.
    script += fmt::format("  if [ -d {} ] && mv {} {} 2>/dev/null; then\n    :\n", shell_word(trash_dir->string()),
                          bundle_word, shell_word(trash_dir->string() + "/"));
    branch = "  elif ";
  }
  script += branch + "osascript -e " + shell_word(finder) + " 2>/dev/null; then\n    :\n";
  script += "  else\n    rm -rf -- " + bundle_word + "\n  fi\nfi\n";
  if (data_dirs.empty()) return script;
  std::vector<std::filesystem::path> readable;
  for (const auto& dir : data_dirs) readable.emplace_back(corvyn::utf8_lossy(dir.string()));
  return script + data_removal_script(readable, pid);
}

}  // namespace corvyn_key_manager_lib::uninstall
