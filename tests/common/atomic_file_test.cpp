// Whole-file writes: leftovers of writers killed mid-write are cleared on the next write of the same target,
// while what is not ours (other names, other targets) and what a live writer (another thread or process) is
// writing now stay; a linked target is written through its link.
#include "corvyn/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvyn {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvyn-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void touch(const std::string& name) { std::ofstream(dir_ / name) << "partial"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename().string());
    return out;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

// A process that has ended: forked, exited and reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(AtomicFile, OnlyLeftoversOfEndedWritersGo) {
  const std::string dead = std::to_string(ended_process());
  const std::string live_other = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".keys.json.tmp-" + dead + "-123", true},
      {".keys.json.tmp-" + dead + "-4294967295", true},
      {".keys.json.tmp-" + live_other + "-123", false},  // another process still writing
      {".keys.json.tmp-" + self + "-9", false},          // this process's own
      {".keys.json.tmp-" + dead + "-", false},            // not a name the writer gives
      {".keys.json.tmp-" + dead + "-1-2", false},
      {".keys.json.tmp-abc", false},
      {".keys.json.tmp-", false},
      {".other.json.tmp-" + dead + "-77", false},         // another target
      {"keys.json.tmp-" + dead + "-5", false},
      {".keys.json.tmp-" + dead + "-12.bak", false},
  };
  for (const auto& c : cases) touch(c.name);
  ASSERT_TRUE(write_file_atomically(dir_ / "keys.json", std::string_view("{}")).ok());
  std::set<std::string> expected{"keys.json"};
  for (const auto& c : cases) {
    if (!c.removed) expected.insert(c.name);
  }
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(read("keys.json"), "{}");
}

// A name without a process id cannot tell whether its writer still runs: it goes only once it is old.
TEST_F(AtomicFile, LeftoversWithoutAProcessIdGoOnlyWhenOld) {
  touch(".keys.json.tmp-123");
  touch(".keys.json.tmp-456");
  fs::last_write_time(dir_ / ".keys.json.tmp-123", fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(write_file_atomically(dir_ / "keys.json", std::string_view("{}")).ok());
  EXPECT_EQ(names(), (std::set<std::string>{"keys.json", ".keys.json.tmp-456"}));
}

// A linked target keeps its link: the link's target gets the content, written next to it.
TEST_F(AtomicFile, ALinkIsFollowedToItsTarget) {
  fs::create_directories(dir_ / "real");
  fs::create_directories(dir_ / "data");
  std::ofstream(dir_ / "real" / "keys.json") << "old";
  fs::create_symlink("../real/keys.json", dir_ / "data" / "hop");
  fs::create_symlink("hop", dir_ / "data" / "keys.json");  // a chain of two, both relative
  fs::create_symlink(dir_ / "real" / "missing.json", dir_ / "data" / "dangling.json");
  fs::create_symlink("loop-b", dir_ / "data" / "loop-a");
  fs::create_symlink("loop-a", dir_ / "data" / "loop-b");

  ASSERT_TRUE(write_file_atomically(dir_ / "data" / "keys.json", std::string_view("new")).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "data" / "keys.json"));
  EXPECT_EQ(read("real/keys.json"), "new");
  ASSERT_TRUE(write_file_atomically(dir_ / "data" / "dangling.json", std::string_view("made")).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "data" / "dangling.json"));
  EXPECT_EQ(read("real/missing.json"), "made");
  auto loop = write_file_atomically(dir_ / "data" / "loop-a", std::string_view("x"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), std::strerror(ELOOP));

  std::set<std::string> data_names, real_names;
  for (const auto& entry : fs::directory_iterator(dir_ / "data")) data_names.insert(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(dir_ / "real")) real_names.insert(entry.path().filename().string());
  EXPECT_EQ(data_names, (std::set<std::string>{"keys.json", "hop", "dangling.json", "loop-a", "loop-b"}));
  EXPECT_EQ(real_names, (std::set<std::string>{"keys.json", "missing.json"}));
}

// Writers of one target on several threads: none removes the temporary file another is writing, so every
// write lands and nothing is left over.
TEST_F(AtomicFile, WritersOfOneTargetNeverRemoveEachOthersFiles) {
  const std::string big(256 * 1024, 'x');
  std::vector<std::thread> writers;
  std::vector<int> failures(4, 0);
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        if (!write_file_atomically(dir_ / "ledger.json", std::string_view(big)).ok()) ++failures[w];
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(names(), (std::set<std::string>{"ledger.json"}));
}

}  // namespace
}  // namespace corvyn
