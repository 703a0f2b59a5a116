#pragma once
// The browser-test build's shell: the page and its bridge behind a loopback HTTP server.
//
//   GET  /...           the embedded assets
//   POST /ipc           {"cmd": NAME, "args": {...}} -> {"ok": true, "value": ...} | {"ok": false, "error": TEXT}
//   GET  /events        Server-Sent Events, one per emitted event ("event: NAME", "data: JSON")
//   POST /test/...      controls of the virtual keys and of the save dialog (only with virtual keys)
//
// Bound to 127.0.0.1 on a free port. Every request must carry the run's token (header X-Corvyn-Token,
// query parameter token, or the cookie set when the page was opened with it), the Host 127.0.0.1:PORT and,
// when it has an Origin, the origin http://127.0.0.1:PORT.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib.h"
#include "shell/app_dirs.h"

namespace corvyn_test_shell {

using corvyn::Json;
namespace app = corvyn_key_manager_lib;

// A POST /test/NAME control: the request body in, the reply value or an error text out.
using TestControl = std::function<corvyn::Result<Json>(const Json& body)>;

class HttpShell;
class UninstallSandbox;

class HttpShellApp : public app::ShellApp {
 public:
  HttpShellApp(app::shell::AppDirs dirs, std::map<std::string, TestControl> controls);
  ~HttpShellApp() override;

  // Where the shell's uninstall seams act (see uninstall_sandbox.h); before build.
  void set_uninstall_sandbox(std::shared_ptr<UninstallSandbox> sandbox) { sandbox_ = std::move(sandbox); }

  corvyn::Result<std::shared_ptr<app::shell::PlatformShell>> build(const app::AppContext& context) override;
  // Delivers an event to the page as the application's events are (test controls); fails before the shell is
  // built.
  corvyn::Result<void> emit_to_page(const std::string& event, const Json& payload);
  int run(const std::function<void(const app::AppHandle&)>& setup,
          const std::function<void(const app::AppHandle&, app::RunEvent)>& on_event) override;

 private:
  app::shell::AppDirs dirs_;
  std::map<std::string, TestControl> controls_;
  std::shared_ptr<HttpShell> shell_;
  std::shared_ptr<UninstallSandbox> sandbox_;
};

}  // namespace corvyn_test_shell
