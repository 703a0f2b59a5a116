// Reading a descriptor to its end: every chunk kept, the cap honoured, a failed read's errno reported, and
// the owned descriptor closed at the end of its scope.
#include "corvyn/read_to_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace corvyn {
namespace {

namespace fs = std::filesystem;

// The bytes run through a cycle of 251 distinct values, 0, 7, 14 and so on, with index 36 giving
// 252 % 251 = 1. As 251 is prime, a lost, repeated or swapped block of a round size shifts the
// cycle and shows up in a plain comparison.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

class ReadToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time from sharing a path.
    path_ = fs::temp_directory_path() / ("corvyn-read-to-end-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Copes with a file, a directory or nothing at the path, since the tests leave each of these
  // behind.
  void TearDown() override { fs::remove_all(path_); }

  // The temporary stream is destroyed at the end of the statement, so the bytes are flushed before
  // a test opens the path. A second call replaces the earlier content.
  void write_file(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }

  fs::path path_;
};

TEST_F(ReadToEnd, APipeFedInSmallWritesIsReadWhole) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string sent = pattern(200'000);  // more than three reads' worth
  // Writing needs its own thread: a pipe holds far less than 200,000 bytes by default, so writing
  // it all before reading would block forever.
  std::thread writer([&] {
    for (std::size_t done = 0; done < sent.size(); done += 1000) {
      if (::write(ends[1], sent.data() + done, 1000) != 1000) {
        ADD_FAILURE() << "the pipe took less than was written";
        break;
      }
    }
    ::close(ends[1]);
  });
  // Owns the read end only. The thread closes the write end, and without that the reader would
  // never see the end of the pipe.
  OwnedDescriptor reading{ends[0]};
  std::string received;
  const ReadEnd end = read_to_end(reading.get(), received);
  writer.join();
  EXPECT_EQ(end.error, 0);
  EXPECT_FALSE(end.over_cap);
  EXPECT_EQ(received, sent);
}

TEST_F(ReadToEnd, AFileOfExactlyTheCapIsReadAndOneByteMoreIsNot) {
  const std::size_t cap = 100'000;
  write_file(pattern(cap));
  {
    OwnedDescriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    std::string bytes;
    const ReadEnd end = read_to_end(file.get(), bytes, cap);
    EXPECT_EQ(end.error, 0);
    EXPECT_FALSE(end.over_cap);
    EXPECT_EQ(bytes, pattern(cap));
  }
  write_file(pattern(cap + 1));
  OwnedDescriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
  std::string bytes;
  const ReadEnd end = read_to_end(file.get(), bytes, cap);
  EXPECT_EQ(end.error, 0);
  EXPECT_TRUE(end.over_cap);
  // How much is kept beyond the cap is left open: the text may be any prefix of the file no longer
  // than the cap.
  EXPECT_LE(bytes.size(), cap);
  EXPECT_EQ(bytes, pattern(cap + 1).substr(0, bytes.size()));
}

TEST_F(ReadToEnd, AFailedReadGivesItsErrno) {
  // A directory can be opened read-only but not read, so the failure comes from the read and not
  // from the open.
  fs::create_directories(path_);
  OwnedDescriptor directory{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(directory.get(), 0);
  std::string bytes;
  const ReadEnd end = read_to_end(directory.get(), bytes);
  EXPECT_EQ(end.error, EISDIR);
  EXPECT_FALSE(end.over_cap);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(ReadToEnd, TheOwnedDescriptorIsClosedAtTheEndOfItsScope) {
  write_file("x");
  int fd = -1;
  {
    OwnedDescriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    fd = file.get();
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // Asks for the descriptor's flags just to learn whether the number is still open; nothing may
  // open another descriptor in between, as it could get the same number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace corvyn
