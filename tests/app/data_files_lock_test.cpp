// The data-file lock across processes: a second process of the program on the same data directory (a second
// window, a script beside the desktop) edits the ledger at the same time, and no acknowledged edit is lost.
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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
    if (!ledger::update_key_memo(app, {id, "n", "", "edited " + id, {}, std::nullopt})) ++failures;
  }
  return failures;
}

TEST(DataFilesAcrossProcesses, TwoProcessesEditingTheirOwnRecordsLoseNothing) {
  auto shell = std::make_shared<TestShell>();
  const auto app = make_app(shell);
  ledger::KeyRecords records;
  for (const char owner : {'a', 'b'}) {
    for (int i = 0; i < kEditsEach; ++i) records.push_back(record(record_id(owner, i)));
  }
  auto path = ledger::key_store_path(app);
  ASSERT_TRUE(path);
  ASSERT_TRUE(ledger::write_key_store(*path, records));

  // Both start together: the child waits until the parent is about to begin.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char start = 0;
    const bool started = ::read(go[0], &start, 1) == 1;
    ::_exit(started ? std::min(edit_own_records(app, 'b'), 100) : 101);
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  const int parent_failures = edit_own_records(app, 'a');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "edits the other process failed";
  EXPECT_EQ(parent_failures, 0);

  auto stored = ledger::load_key_store(app);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), records.size());
  int kept = 0;
  for (const auto& r : *stored) kept += r.memo == "edited " + r.id ? 1 : 0;
  EXPECT_EQ(kept, 2 * kEditsEach);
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

}  // namespace
}  // namespace app_test
