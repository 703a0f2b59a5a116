#include "app_config.h"

#include "shell/app_dirs.h"
#include "window_icon.h"

namespace corvyn_key_manager_lib {
namespace {

shell::GrantTable page_grants() {
  // One capability for the window "main" (local content only). The shell's core set the page uses (the
  // application's name and version), the dialog plug-in's default set and the link opener's default set.
  // Not granted: the log plug-in's command, the opener's open_path, the dialog's confirm, and everything else.
  const std::vector<std::string> main_only = {"main"};
  return {
      {"plugin:app|name", main_only, {}},
      {"plugin:app|version", main_only, {}},
      {"plugin:dialog|message", main_only, {}},
      {"plugin:dialog|open", main_only, {}},
      {"plugin:dialog|save", main_only, {}},
      {"plugin:opener|open_url", main_only, {"mailto:*", "tel:*", "http://*", "https://*"}},
      {"plugin:opener|reveal_item_in_dir", main_only, {}},
  };
}

}  // namespace

AppContext build_context() {
  AppContext context;
  context.product_name = kProductName;
  context.version = kVersion;
  context.identifier = std::string(shell::kAppIdentifier);
  context.window = WindowConfig{"main", "index.html", kProductName, 1200, 680, 800, 600};
  context.assets = shell::embedded_assets();
  context.icon = WindowIcon{window_icon_png(), 32, 32};
  context.grants = page_grants();
  return context;
}

}  // namespace corvyn_key_manager_lib
