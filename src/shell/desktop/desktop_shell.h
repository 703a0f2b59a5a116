#pragma once
// The desktop shell: one GTK window "main" holding a WebKitGTK view of the embedded page, served under the
// application's own scheme (corvyn://localhost/), with the page's bridge, events and native services.
#include <functional>
#include <memory>
#include <string>

#include "lib.h"
#include "shell/app_dirs.h"

typedef struct _WebKitWebView WebKitWebView;

namespace corvyn_key_manager_lib::shell::desktop {

inline constexpr const char* kScheme = "corvyn";
inline constexpr const char* kAppOrigin = "corvyn://localhost";

class DesktopShell;

class DesktopShellApp : public ShellApp {
 public:
  explicit DesktopShellApp(AppDirs dirs);
  ~DesktopShellApp() override;

  corvyn::Result<std::shared_ptr<PlatformShell>> build(const AppContext& context) override;
  int run(const std::function<void(const AppHandle&)>& setup,
          const std::function<void(const AppHandle&, RunEvent)>& on_event) override;

  // Runs once, on the main thread, when the page has finished loading (tests drive the page from here).
  void on_page_loaded(std::function<void(WebKitWebView*)> hook) { page_loaded_ = std::move(hook); }
  // Replaces the system's opener of external links (tests).
  void set_url_opener(std::function<corvyn::Result<void>(const std::string&)> opener) { opener_ = std::move(opener); }
  // The shell, once built.
  std::shared_ptr<PlatformShell> shell() const;

 private:
  AppDirs dirs_;
  std::shared_ptr<DesktopShell> shell_;
  std::function<void(WebKitWebView*)> page_loaded_;
  std::function<corvyn::Result<void>(const std::string&)> opener_;
};

// True for an address inside the application's own origin.
bool is_app_address(const std::string& uri);

}  // namespace corvyn_key_manager_lib::shell::desktop
