// Whole-file reading of the state files: only regular files of a bounded
// size are read; anything else fails at once with the system's error.
#include "qv/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;
using qv::read_whole_file;

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-file-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file of `size` bytes that holds nothing on disk (a hole).
  fs::path sparse(const std::string& name, off_t size) {
    const fs::path p = dir_ / name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p;
  }

  // The read's outcome as text: the content's size, or the error's text.
  // A read still blocked after 20 seconds (far more than reading 64 MiB
  // takes on a loaded machine) counts as a failure; a writer then opens the
  // FIFO so that the blocked open returns.
  static std::string outcome(const fs::path& p) {
    auto read = std::async(std::launch::async, [p] { return read_whole_file(p.string()); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << p << ": the read is still blocked";
      const int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    const auto content = read.get();
    return content ? "read " + std::to_string(content->size()) + " bytes" : content.error().text();
  }

  fs::path dir_;
};

TEST_F(FileRead, OnlyRegularFilesWithinTheBoundAreRead) {
  {
    std::ofstream(dir_ / "ledger.json") << "{\"schema\":1}";
  }
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero-link");
  fs::create_symlink(dir_ / "ledger.json", dir_ / "file-link");
  const off_t limit = static_cast<off_t>(qv::WHOLE_FILE_MAX_BYTES);

  struct Case {
    fs::path path;
    std::string outcome;
  };
  const Case cases[] = {
      {dir_ / "ledger.json", "read 12 bytes"},
      {dir_ / "file-link", "read 12 bytes"},
      {dir_ / "missing", "No such file or directory (os error 2)"},
      {dir_ / "folder", "Is a directory (os error 21)"},
      {dir_ / "fifo", "Invalid argument (os error 22)"},
      {dir_ / "zero-link", "Invalid argument (os error 22)"},
      {"/dev/null", "Invalid argument (os error 22)"},
      {sparse("at-limit", limit), "read " + std::to_string(limit) + " bytes"},
      {sparse("over-limit", limit + 1), "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.path), c.outcome) << c.path;
  }
}

}  // namespace
