#pragma once
// The test shell's uninstall, kept inside --data-dir: the data directory below it is the only one removed,
// the only item is a file under it named by the control below, the Trash is <data-dir>/Trash/files/, and
// the real removal script runs. Without --data-dir nothing is listed, there is no item and no script.
//
//   POST /test/uninstall-item {"path"}  a regular file under --data-dir becomes the application item -> {"path"}
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_shell.h"

namespace corvyn_test_shell {

class UninstallSandbox {
 public:
  explicit UninstallSandbox(std::optional<std::filesystem::path> root);

  std::vector<std::filesystem::path> data_dirs() const;
  corvyn::Result<std::optional<std::filesystem::path>> item() const;
  corvyn::Result<void> move_to_trash(const std::filesystem::path& item);
  corvyn::Result<void> start_script(const std::string& script);

  corvyn::Result<Json> name_item(const Json& body);

 private:
  std::optional<std::filesystem::path> root_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> item_;
};

std::map<std::string, TestControl> uninstall_controls(std::shared_ptr<UninstallSandbox> sandbox);

}  // namespace corvyn_test_shell
