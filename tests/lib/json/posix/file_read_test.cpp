// Only a regular file is read: a FIFO, a folder or a device is refused without waiting for a
// peer, and a file over the limit is refused before it is read.
#include "lib/json/file_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace hv::json {
namespace {

namespace fs = std::filesystem;

class ReadWholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hv_file_read_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads on a thread of its own: a read that waits for a writer (the fault this guards
  // against) is ended by opening and closing the FIFO's write end, so the test fails instead
  // of hanging. The bound is only that guard; a sound read returns at once.
  static FileContent ReadGuarded(const std::string& path, std::size_t max_bytes) {
    std::future<FileContent> read = std::async(std::launch::async, [&] { return ReadWholeFile(path, max_bytes); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "reading " << path << " waits for a writer";
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return read.get();
  }

  fs::path dir_;
};

TEST_F(ReadWholeFileTest, OnlyARegularFileWithinTheLimitIsRead) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "folder").string();
  fs::create_directories(folder);
  const std::string big = (dir_ / "big.json").string();
  std::ofstream(big, std::ios::binary) << std::string(101, ' ');
  const std::string at_limit = (dir_ / "at_limit.json").string();
  std::ofstream(at_limit, std::ios::binary) << std::string(100, 'x');

  struct Case {
    std::string path;
    ReadFailure failure;
    std::string cause;  // empty: read
  };
  const Case cases[] = {
      {fifo, ReadFailure::kOther, "read " + fifo + ": not a regular file"},
      {folder, ReadFailure::kOther, "read " + folder + ": not a regular file"},
      {"/dev/null", ReadFailure::kOther, "read /dev/null: not a regular file"},
      {big, ReadFailure::kOther, "read " + big + ": file larger than 100 bytes"},
      {(dir_ / "absent").string(), ReadFailure::kNotFound,
       "open " + (dir_ / "absent").string() + ": No such file or directory"},
      {at_limit, ReadFailure::kNone, ""},
  };
  for (const Case& c : cases) {
    const FileContent content = ReadGuarded(c.path, 100);
    EXPECT_EQ(content.failure, c.failure) << c.path;
    EXPECT_EQ(content.cause.Text(), c.cause) << c.path;
    if (c.failure == ReadFailure::kNone) {
      EXPECT_EQ(content.data, std::string(100, 'x'));
    } else {
      EXPECT_TRUE(content.data.empty()) << c.path;
      EXPECT_EQ(c.cause, content.op + " " + c.path + ": " + content.reason);
    }
  }
}

}  // namespace
}  // namespace hv::json
