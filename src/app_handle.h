#pragma once
// The application's handle as commands and the device monitor see it. Cheap to copy.
#include <memory>

#include "shell/shell.h"

namespace corvyn_key_manager_lib {

struct AppHandle {
  std::shared_ptr<shell::Shell> shell;
};

}  // namespace corvyn_key_manager_lib
