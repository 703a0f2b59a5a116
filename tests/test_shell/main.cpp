// corvyn-test-shell: the application's start-up, commands, device client, monitor and page behind a
// loopback HTTP server, for the browser tests. Never installed.
//
//   corvyn-test-shell [--data-dir DIR] [--virtual-key PROFILE]... [--hid system] [model database options,
//   see mds_options.h]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drop_control.h"
#include "http_shell.h"
#include "key_controls.h"
#include "mds_options.h"
#include "uninstall_sandbox.h"
#include "qxv_fido_core/hid/hid_backend.h"
#include "virtual_key/virtual_bus.h"

namespace {

using corvyn::Json;

int usage(const char* problem) {
  std::fprintf(stderr, "corvyn-test-shell: %s\nusage: corvyn-test-shell [--data-dir DIR] "
               "[--virtual-key PROFILE]... [--hid system]\n", problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data_dir;
  std::vector<std::string> profiles;
  bool system_hid = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string option_error;
    if (corvyn_test_shell::take_mds_option(argc, argv, i, option_error)) {
      if (!option_error.empty()) return usage(option_error.c_str());
    } else if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--virtual-key" && i + 1 < argc) {
      profiles.emplace_back(argv[++i]);
    } else if (arg == "--hid" && i + 1 < argc && std::strcmp(argv[i + 1], "system") == 0) {
      system_hid = true;
      ++i;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (system_hid && !profiles.empty()) return usage("--hid system and --virtual-key exclude each other");
  if (auto problem = corvyn_test_shell::apply_mds_options(); !problem.empty()) return usage(problem.c_str());

  std::map<std::string, corvyn_test_shell::TestControl> controls;
  corvyn_test_shell::HttpShellApp* running = nullptr;  // set once the shell exists; controls run after that
  if (!system_hid) {
    auto bus = std::make_shared<virtual_key::VirtualBus>();
    for (const auto& profile : profiles) {
      if (auto key = bus->plug(profile); !key) return usage(key.error().c_str());
    }
    qxv_fido_core::hid::set_hid_backend(bus);
    controls = corvyn_test_shell::virtual_key_controls(bus);
    controls.merge(corvyn_test_shell::drop_controls([&running](const std::string& event, const corvyn::Json& payload) {
      return running->emit_to_page(event, payload);
    }));
  }

  auto sandbox = std::make_shared<corvyn_test_shell::UninstallSandbox>(
      data_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(data_dir));
  if (!system_hid) controls.merge(corvyn_test_shell::uninstall_controls(sandbox));

  namespace app = corvyn_key_manager_lib;
  const auto dirs = data_dir.empty() ? app::shell::resolve_app_dirs() : app::shell::app_dirs_under(data_dir);
  corvyn_test_shell::HttpShellApp shell_app(dirs, std::move(controls));
  shell_app.set_uninstall_sandbox(sandbox);
  running = &shell_app;
  const int code = app::run_application(shell_app);
  // As the application does: the monitor and running commands end with the process, nothing is torn down
  // under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
