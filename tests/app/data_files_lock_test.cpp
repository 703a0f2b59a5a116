// The data-file lock across processes: a second process of the program on the same data directory (a second
// window, a script beside the desktop) edits the ledger at the same time, and no acknowledged edit is lost.
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "data_files_lock.h"
#include "ledger/key_store.h"
#include "ledger/record_edits.h"

namespace app_test {
namespace {

namespace ledger = corvyn_key_manager_lib::ledger;

constexpr int kEditsEach = 100;

std::string record_id(char owner, int i) { return std::string(1, owner) + std::to_string(i); }

ledger::RegisteredKeyRecord record(const std::string& id) {
  ledger::RegisteredKeyRecord r;
  r.id = id;
  r.credential_id = "c-" + id;
  r.registered_at = r.last_connected_at = "2026-01-01T00:00:00+00:00";
  return r;
}

// Edits the memo of each of `owner`'s records once; answers how many edits failed.
int edit_own_records(const AppHandle& app, char owner) {
  int failures = 0;
  for (int i = 0; i < kEditsEach; ++i) {
    const auto id = record_id(owner, i);
    if (!ledger::update_key_memo(app, {id, "n", "", "edited " + id, {}, std::nullopt, std::nullopt})) ++failures;
  }
  return failures;
}

// Two processes edit their own records at the same time (and, with `remove_lock_file`, a third party keeps
// deleting the lock file meanwhile, as a tidying user or a sync tool might); answers how many of the
// acknowledged edits keys.json kept.
int edits_kept_by_two_processes(bool remove_lock_file) {
  auto shell = std::make_shared<TestShell>();
  const auto app = make_app(shell);
  ledger::KeyRecords records;
  for (const char owner : {'a', 'b'}) {
    for (int i = 0; i < kEditsEach; ++i) records.push_back(record(record_id(owner, i)));
  }
  auto path = ledger::key_store_path(app);
  EXPECT_TRUE(path);
  if (!path || !ledger::write_key_store(*path, records)) return -1;

  // Both start together: the child waits until the parent is about to begin.
  int go[2];
  if (::pipe(go) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(go[1]);
    char start = 0;
    const bool started = ::read(go[0], &start, 1) == 1;
    ::_exit(started ? std::min(edit_own_records(app, 'b'), 100) : 101);
  }
  ::close(go[0]);
  // Started after the fork, so the child runs no copy of it.
  std::atomic<bool> editing{true};
  std::thread remover;
  if (remove_lock_file) {
    remover = std::thread([&, lock_file = path->parent_path() / "data-files.lock"] {
      while (editing.load()) {
        ::unlink(lock_file.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  const int parent_failures = edit_own_records(app, 'a');
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  editing = false;
  if (remover.joinable()) remover.join();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "edits the other process failed";
  EXPECT_EQ(parent_failures, 0);

  auto stored = ledger::load_key_store(app);
  EXPECT_TRUE(stored) << stored.error();
  if (!stored) return -1;
  EXPECT_EQ(stored->size(), records.size());
  int kept = 0;
  for (const auto& r : *stored) kept += r.memo == "edited " + r.id ? 1 : 0;
  return kept;
}

TEST(DataFilesAcrossProcesses, TwoProcessesEditingTheirOwnRecordsLoseNothing) {
  EXPECT_EQ(edits_kept_by_two_processes(false), 2 * kEditsEach);
}

// A lock file deleted while one process holds it, or while the other waits for it, must not let both in.
TEST(DataFilesAcrossProcesses, NoEditIsLostWhileTheLockFileKeepsBeingDeleted) {
  EXPECT_EQ(edits_kept_by_two_processes(true), 2 * kEditsEach);
}

// The lock is held against another process until the hold ends, not only against this process's threads.
TEST(DataFilesAcrossProcesses, AnotherProcessWaitsForTheHold) {
  auto shell = std::make_shared<TestShell>();
  const auto app = make_app(shell);
  int go[2];
  int done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  // Forked before the lock is taken here, so the child shares neither the mutex nor the lock file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    ::close(done[0]);
    char start = 0;
    const bool locked = ::read(go[0], &start, 1) == 1 && corvyn_key_manager_lib::lock_data_files(app).ok();
    ::_exit(locked && ::write(done[1], "l", 1) == 1 ? 0 : 1);
  }
  ::close(go[0]);
  ::close(done[1]);
  {
    auto held = corvyn_key_manager_lib::lock_data_files(app);
    ASSERT_TRUE(held) << held.error();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(done[0], &readable);
    timeval wait{0, 200 * 1000};
    EXPECT_EQ(::select(done[0] + 1, &readable, nullptr, nullptr, &wait), 0) << "the other process took a held lock";
  }
  char mark = 0;
  EXPECT_EQ(::read(done[0], &mark, 1), 1) << "the other process never got the released lock";
  ::close(go[1]);
  ::close(done[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A caller that waited for a lock whose file was deleted meanwhile must not hold it beside the next caller,
// who finds a new file at the path.
TEST(DataFilesAcrossProcesses, AWaiterOnADeletedLockFileStillKeepsTheNextCallerOut) {
  using Lock = corvyn::Result<corvyn_key_manager_lib::DataDirLock> (*)(const AppHandle&);
  const std::vector<std::pair<std::string, Lock>> locks = {
      {"data-files.lock", corvyn_key_manager_lib::lock_data_files},
      {"registration.lock", corvyn_key_manager_lib::lock_registrations},
  };
  for (const auto& [file_name, lock] : locks) {
    SCOPED_TRACE(file_name);
    auto shell = std::make_shared<TestShell>();
    const auto app = make_app(shell);
    int go[2];
    int held[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(held), 0);
    // Forked before any lock is taken here. The child waits for the lock, holds it a while, says so before
    // it lets go, and ends.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      ::close(held[0]);
      char start = 0;
      if (::read(go[0], &start, 1) != 1) ::_exit(1);
      auto hold = lock(app);
      if (!hold || ::write(held[1], "l", 1) != 1) ::_exit(2);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::_exit(::write(held[1], "e", 1) == 1 ? 0 : 3);
    }
    ::close(go[0]);
    ::close(held[1]);
    {
      auto first = lock(app);
      ASSERT_TRUE(first) << first.error();
      ASSERT_EQ(::write(go[1], "g", 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the child now waits on the file
      ::unlink((shell->app_data_dir() / file_name).c_str());
    }
    char mark = 0;
    ASSERT_EQ(::read(held[0], &mark, 1), 1) << "the child never got the lock";
    {
      auto second = lock(app);
      ASSERT_TRUE(second) << second.error();
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(held[0], &readable);
      timeval now{0, 0};
      EXPECT_EQ(::select(held[0] + 1, &readable, nullptr, nullptr, &now), 1) << "both held the lock at once";
    }
    ::close(go[1]);
    ::close(held[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
}  // namespace app_test
