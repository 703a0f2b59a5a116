// Whole-file writes: leftovers of writers killed mid-write are cleared on the next write of the same target,
// while what is not ours (other names, other targets) and what another thread is writing now stay.
#include "corvyn/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST_F(AtomicFile, LeftoversOfTheTargetGoOthersStay) {
  for (const char* name : {".keys.json.tmp-123", ".keys.json.tmp-4294967295", ".keys.json.tmp-abc", ".keys.json.tmp-",
                           ".other.json.tmp-77", "keys.json.tmp-5", ".keys.json.tmp-12.bak"}) {
    touch(name);
  }
  ASSERT_TRUE(write_file_atomically(dir_ / "keys.json", std::string_view("{}")).ok());
  EXPECT_EQ(names(), (std::set<std::string>{"keys.json", ".keys.json.tmp-abc", ".keys.json.tmp-", ".other.json.tmp-77",
                                            "keys.json.tmp-5", ".keys.json.tmp-12.bak"}));
  EXPECT_EQ(read("keys.json"), "{}");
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
