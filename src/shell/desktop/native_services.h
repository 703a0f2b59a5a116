#pragma once
// The desktop's native services behind the shell's dialog and link-opener commands.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "corvyn/result.h"
#include "shell/platform_shell.h"

namespace corvyn_key_manager_lib::shell::desktop {

// The system's default application for the URL (xdg-open's choice).
corvyn::Result<void> open_with_default_app(const std::string& url);

// The file selected in the file manager (org.freedesktop.FileManager1 ShowItems); when no file manager
// answers on the session bus, its directory opened instead.
corvyn::Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// The item moved to the freedesktop Trash (g_file_trash); the error is GIO's text.
corvyn::Result<void> move_to_trash(const std::filesystem::path& path);

// The native save dialog over `parent`; `done` gets the chosen path or nothing.
void run_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done);

// A modal message over `parent`; `done` runs when it is dismissed.
void run_message_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                        std::function<void()> done);

}  // namespace corvyn_key_manager_lib::shell::desktop
