#pragma once
// The locks over the application's data directory, each held across the threads of this process and across
// every process of the program on the same directory (a second window, a script beside the desktop):
// - the data-file lock, over each load-change-write of a file loaded, changed and written back whole
//   (fingerprints.json, keys.json, ledger_template.json) and over the model database install, so two
//   commands never lose each other's change. Never held while a key is being talked to, as a touch wait can
//   last 30 seconds. Plain reads take no lock: every file is renamed into place whole.
// - the registration lock, over a whole registration or re-registration (the key asked included), so a
//   second one of the same key finds the first one's record.
// The registration lock is taken before the data-file lock, never after it.
#include <mutex>

#include "app_handle.h"
#include "corvyn/result.h"

namespace corvyn_key_manager_lib {

// One hold of a lock: this process's mutex and an advisory lock (flock), both released when the hold ends.
// The data-file lock locks the data directory itself, which no one can delete or replace while it holds the
// files (on a file system that locks no directories, data-files.lock in it); the registration lock locks
// registration.lock there. A caller that got the lock on a lock file no longer at its path (deleted or
// replaced meanwhile) takes the file now there instead.
class DataDirLock {
 public:
  DataDirLock(std::unique_lock<std::mutex> in_process, int lock_file);
  DataDirLock(DataDirLock&& other) noexcept;
  DataDirLock& operator=(DataDirLock&&) = delete;
  ~DataDirLock();

 private:
  std::unique_lock<std::mutex> in_process_;
  int lock_file_ = -1;
};

// Waits for the lock; fails only when the data directory or its lock file cannot be opened.
corvyn::Result<DataDirLock> lock_data_files(const AppHandle& app);
corvyn::Result<DataDirLock> lock_registrations(const AppHandle& app);

}  // namespace corvyn_key_manager_lib
