#pragma once
// The one lock over the application's data files that are loaded, changed and written back whole
// (fingerprints.json, keys.json, ledger_template.json). Held over each load-change-write so two commands never
// lose each other's change; never held while a key is being talked to, as a touch wait can last 30 seconds.
// Plain reads take no lock: every file is renamed into place whole.
#include <mutex>

namespace corvyn_key_manager_lib {

inline std::mutex& data_files_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace corvyn_key_manager_lib
