#pragma once
// The shell as its own plug-ins see it: the `Shell` the program uses, plus the native services the page
// reaches through the shell's dialog and link-opener commands.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace corvyn_key_manager_lib::shell {

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

class PlatformShell : public Shell {
 public:
  // Shows the save dialog; `done` gets the chosen path, or nothing when the user cancelled.
  virtual void save_dialog(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // Shows a message; `done` runs when it is dismissed.
  virtual void message_dialog(const std::string& title, const std::string& message,
                              std::function<void()> done) = 0;
  // Hands a URL (already checked against the grants) to the system's default application.
  virtual corvyn::Result<void> open_url(const std::string& url) = 0;
  // Shows a file selected in the file manager.
  virtual corvyn::Result<void> reveal_item(const std::filesystem::path& path) = 0;
};

}  // namespace corvyn_key_manager_lib::shell
