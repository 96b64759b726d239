// Whole-file replacement: what the target and its folder hold afterwards.
#include "atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "dirs.h"
#include "host_harness.h"
#include "unprivileged.h"

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::TempDir;
using qv::test::write_file;

namespace qv::host {
namespace {

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  // The names are collected so tests can assert that no temporary file is left beside the target.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string temp_name(std::string_view name) {
  // Builds the temporary name the writer uses. For process id 4321 and "ledger.json", this gives
  // ".ledger.json.4321.tmp".
  return "." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
}

TEST(WriteAtomically, ReplacesTheTargetWithMode0600AndLeavesNoTemporaryFile) {
  TempDir temp;
  const fs::path target = temp.path() / "ledger.json";
  // The old content is longer than the new, so writing in place would leave a visible tail.
  write_file(target, "the old content, longer than the new one");
  // Starting at 0644 shows that the writer sets 0600 itself rather than keeping the old mode.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  auto written = write_atomically(target, "new");
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"ledger.json"});
}

TEST(WriteAtomically, CreatesMissingFoldersAndEmptyFiles) {
  TempDir temp;
  const fs::path target = temp.path() / "a" / "b" / "empty.json";
  // Both missing folders, a and b, are created, and empty content still produces a file.
  auto written = write_atomically(target, "");
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteAtomically, ReusesALeftoverTemporaryFileOfTheSameProcessId) {
  TempDir temp;
  // A stale 10000-byte temporary file with this process's name must be truncated rather than
  // appended to, and the rename then consumes it.
  write_file(temp.path() / temp_name("bridge-status.json"), std::string(10000, 'x'));
  auto written = write_atomically(temp.path() / "bridge-status.json", "{}");
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(read_file(temp.path() / "bridge-status.json"), "{}");
  EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"bridge-status.json"});
}

TEST(WriteAtomically, FailedRenameKeepsTheCompleteTemporaryFileAndTheTarget) {
  TempDir temp;
  // The target is a folder, so the rename cannot replace it. Its name is not
  // UTF-8; the temporary name carries U+FFFD in its place.
  const std::string name = "ledger\xff.json";
  const fs::path target = temp.path() / name;
  fs::create_directory(target);
  write_file(target / "inside", "kept");
  // The content is large, so the check on the leftover temporary file shows it was written
  // completely.
  const std::string content(100000, 'L');
  auto written = write_atomically(target, content);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EISDIR);
  // The error text has the form "<system message> (os error N)".
  EXPECT_EQ(written.error().text(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(names_in(target), std::set<std::string>{"inside"});
  // After a failed rename the temporary file remains, named with U+FFFD in place of the invalid
  // byte.
  EXPECT_EQ(read_file(temp.path() / temp_name("ledger\xEF\xBF\xBD.json")), content);
  EXPECT_EQ(mode_of(temp.path() / temp_name("ledger\xEF\xBF\xBD.json")), 0600u);
}

TEST(WriteAtomically, FixedFailuresForPathsTheSystemCannotTake) {
  TempDir temp;
  struct Case {
    fs::path target;
    std::string text;
  };
  // Paths with no parent, and names with an embedded NUL, fail with code 0 and fixed text. The
  // final folder check shows nothing was created.
  const Case cases[] = {
      {"/", "path has no parent"},
      {"", "path has no parent"},
      {temp.path() / std::string("led\0ger.json", 11), "file name contained an unexpected NUL byte"},
      {temp.path() / std::string("fol\0der", 7) / "ledger.json", "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto written = write_atomically(c.target, "x");
    ASSERT_FALSE(written.has_value()) << c.target;
    EXPECT_EQ(written.error().code, 0);
    EXPECT_EQ(written.error().text(), c.text);
  }
  EXPECT_TRUE(names_in(temp.path()).empty());
}

// A FIFO put where the folder was must not block the flush (and with it the
// host, which holds the ledger lock): the folder is opened as a folder only.
TEST(FlushFolder, AnythingButAFolderFailsAtOnce) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = dir.path() / "file";
  write_file(file, "x");
  // The real folder flushes. A FIFO and a regular file must each fail with ENOTDIR.
  EXPECT_TRUE(flush_folder(dir.path()).has_value());
  for (const fs::path& path : {fifo, file}) {
    // The flush runs on another thread with a 5-second limit, so a blocked open becomes a test
    // failure instead of a hang.
    auto flushed = std::async(std::launch::async, [&] { return flush_folder(path); });
    if (flushed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Release the blocked open with a writer, then fail.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      flushed.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << path << ": the flush blocked";
      continue;
    }
    const auto result = flushed.get();
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().code, ENOTDIR) << path;
  }
}

TEST(WriteAtomically, FolderThatCannotBeOpenedForItsFlushStillSucceeds) {
  // A folder the writer may add to but not read (write and search bits only):
  // the file is written and renamed, the folder's own flush cannot open it.
  TempDir temp;
  // 0755 on the parent lets the unprivileged user reach the folder inside it.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const fs::path dir = temp.path() / "write-only";
  fs::create_directory(dir);
  // Under root, the folder is given to the unprivileged id, so the write runs without root's
  // permission override. Otherwise it stays with the current user.
  ASSERT_EQ(::chown(dir.c_str(), ::geteuid() == 0 ? qv::test::UNPRIVILEGED_ID : ::geteuid(),
                    ::geteuid() == 0 ? qv::test::UNPRIVILEGED_ID : ::getegid()),
            0);
  // 0300 means write and search but no read, so the writer can add and rename files but cannot
  // open the folder itself.
  ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
  auto text = qv::test::run_unprivileged([&dir] {
    // If the folder opens for reading anyway, the returned text differs from "ok" and the
    // expectation below fails.
    if (const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::close(fd);
      return std::string("the folder is readable, nothing to show");
    }
    auto written = write_atomically(dir / "ledger.json", "flushed or not");
    return written ? std::string("ok") : written.error().text();
  });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "ok");
  // Read permission is restored so the test can read the file back.
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(read_file(dir / "ledger.json"), "flushed or not");
}

}  // namespace
}  // namespace qv::host
