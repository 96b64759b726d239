// The state folder, the ledger lock and the staged-label sweep, called directly.
#include "state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host_harness.h"
#include "unprivileged.h"

namespace fs = std::filesystem;
using qv::test::TempDir;

namespace qv::host {
namespace {

using Clock = std::chrono::steady_clock;

// Uses lstat, so a symlink reports its own mode rather than its target's, and keeps only the
// permission, setuid, setgid and sticky bits. If lstat fails, the failure is recorded and the
// zero-initialised stat gives 0, which then fails the caller's comparison as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets HOME for one test and restores it afterwards.
class ScopedHome {
 public:
  // Remembers the previous HOME only when one was set; the third setenv argument 1 overwrites any
  // existing value.
  explicit ScopedHome(const std::string& value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", value.c_str(), 1);
  }
  // Puts back the remembered value, or removes HOME when it was unset before, so the environment
  // ends as the test found it.
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty means HOME was not set at all, which differs from HOME set to an empty string.
  std::optional<std::string> old_;
};

// Sixty-four lower-case hex digits; the rows below trim, extend or alter it by one character to
// land just outside the accepted pattern.
const std::string HEX64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Same length with upper-case digits: the digit part accepts either case while the extension must
// be lower-case.
const std::string MIXED64 = "0123456789ABCDEF0123456789abcdefFEDCBA9876543210fedcba9876543210";

// Each row changes one property of the name; together they require exactly 64 hex digits of either
// case followed by exactly ".png" and nothing else.
TEST(SweepPattern, AcceptsExactlySixtyFourHexDigitsAndLowerCasePng) {
  struct Case {
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {HEX64 + ".png", true},
      {MIXED64 + ".png", true},
      {HEX64.substr(1) + ".png", false},          // 63 digits
      {HEX64 + "0.png", false},                   // 65 digits
      {HEX64 + ".PNG", false},
      {HEX64 + ".Png", false},
      {"g" + HEX64.substr(1) + ".png", false},    // a letter beyond f
      {HEX64.substr(1) + "-.png", false},
      {"." + HEX64 + ".png.4242.tmp", false},     // a replacement's temporary file
      {HEX64 + ".pngx", false},
      {HEX64, false},
      {std::string(64, '\xaa') + ".png", false},  // not even UTF-8
      {"", false},
  };
  // Streaming the name makes a failing row identify itself in the output.
  for (const auto& c : cases) EXPECT_EQ(matches_sweep_pattern(c.name), c.matches) << c.name;
}

// Every test gets a fresh temporary folder; state() only builds the path, so tests that need the
// folder create it themselves.
class StateDirTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path state() const { return temp.path() / "state"; }
};

// The mask is fixed at 022 around the call so the modes of created ancestors are predictable, then
// restored at once so later tests see the old mask.
TEST_F(StateDirTest, PrepareCreatesTheChainAndProtectsTheFolder) {
  ScopedHome home(temp.path().string());
  const mode_t old_mask = ::umask(022);
  auto dir = prepare_state_dir();
  ::umask(old_mask);
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, temp.path() / "Library" / "Application Support" / "com.quorvix.print");
  EXPECT_EQ(mode_of(*dir), 0700u);
  // Ancestors get 0777 less the file-creation mask.
  EXPECT_EQ(mode_of(temp.path() / "Library"), 0755u);
  EXPECT_EQ(mode_of(temp.path() / "Library" / "Application Support"), 0755u);

  // Every request puts the permission back, whatever the user set.
  ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
  // With the mode loosened to 0755, the second call brings back 0700, so the mode is applied on
  // every call and not only when the folder is first made.
  auto again = prepare_state_dir();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(mode_of(*again), 0700u);
}

TEST_F(StateDirTest, PrepareReportsAFolderThatCannotBeCreated) {
  // A regular file where the first ancestor belongs makes creation fail with ENOTDIR, whose errno
  // number appears in the message.
  qv::test::write_file(temp.path() / "Library", "a file where a folder belongs");
  ScopedHome home(temp.path().string());
  auto dir = prepare_state_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().code, code::STATE_UNAVAILABLE);
  EXPECT_EQ(dir.error().message, "Cannot create print-helper state: Not a directory (os error 20)");
}

TEST_F(StateDirTest, ProtectReportsTheSystemError) {
  auto result = protect_state_dir(temp.path() / "missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, code::STATE_UNAVAILABLE);
  EXPECT_EQ(result.error().message,
            "Cannot protect print-helper state: No such file or directory (os error 2)");
}

// Leaving each scope destroys the lock object and so releases the lock before the next step.
TEST_F(StateDirTest, LockFileIsCreatedPrivateAndNeverTruncated) {
  fs::create_directories(state());
  {
    auto lock = acquire_ledger_lock(state());
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    EXPECT_TRUE(lock->valid());
  }
  EXPECT_EQ(mode_of(state() / "ledger.lock"), 0600u);
  // Content written between the two acquisitions must survive the second one, so opening the lock
  // file never truncates it.
  qv::test::write_file(state() / "ledger.lock", "left by someone");
  {
    auto lock = acquire_ledger_lock(state());
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
  }
  EXPECT_EQ(qv::test::read_file(state() / "ledger.lock"), "left by someone");
}

TEST_F(StateDirTest, LockOpenFailureIsReported) {
  // Only the lock file is created; a missing state folder is not made, so open fails with ENOENT.
  auto lock = acquire_ledger_lock(temp.path() / "missing");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().code, code::STATE_UNAVAILABLE);
  EXPECT_EQ(lock.error().message, "Cannot open print-helper lock: No such file or directory (os error 2)");
}

// Holds the lock through a separate open file, as another host process would.
UniqueFd hold_lock(const fs::path& state) {
  // A separate open() gives a separate open file description, and flock locks conflict between
  // descriptions even inside one process, so this really blocks acquire_ledger_lock. LOCK_NB makes
  // the helper fail at once instead of waiting.
  UniqueFd fd(::open((state / "ledger.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

// The bounds bracket the wait limit: the call keeps trying for at least 750 ms, gives up well
// before 1500 ms, and answers BRIDGE_BUSY rather than STATE_UNAVAILABLE.
TEST_F(StateDirTest, BusyAfterTheWaitLimitWhileAnotherHolderKeepsTheLock) {
  fs::create_directories(state());
  UniqueFd holder = hold_lock(state());
  const auto start = Clock::now();
  auto lock = acquire_ledger_lock(state());
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().code, code::BRIDGE_BUSY);
  EXPECT_EQ(lock.error().message,
            "Another print-helper request is still finishing. Check status again shortly.");
  EXPECT_GE(waited, std::chrono::milliseconds(750));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  // The failed call closed its own descriptor: once the holder lets go, the lock is free.
  holder.reset();
  EXPECT_TRUE(acquire_ledger_lock(state()).has_value());
}

TEST_F(StateDirTest, LockReleasedWhileWaitingIsTaken) {
  fs::create_directories(state());
  UniqueFd holder = hold_lock(state());
  // The holder is captured by reference and closed on the other thread after 100 ms; join comes
  // before any check so the thread is finished before the test's locals go away.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.reset();
  });
  const auto start = Clock::now();
  auto lock = acquire_ledger_lock(state());
  const auto waited = Clock::now() - start;
  release.join();
  ASSERT_TRUE(lock.has_value()) << lock.error().message;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  // Staying under 700 ms, below the 750 ms limit shown by the busy test, means the lock is taken
  // soon after it is freed instead of after the whole wait.
  EXPECT_LT(waited, std::chrono::milliseconds(700));
}

enum class Kind { File, Folder, Link };

// Only regular files with matching names go; a folder and a symlink with matching names, near
// misses, temporary files and other files all stay.
TEST_F(StateDirTest, SweepRemovesOnlyMatchingRegularFiles) {
  struct Entry {
    std::string name;
    Kind kind;
    bool removed;
  };
  const Entry entries[] = {
      {HEX64 + ".png", Kind::File, true},
      {MIXED64 + ".png", Kind::File, true},
      {HEX64.substr(1) + ".png", Kind::File, false},
      {HEX64 + "a.png", Kind::File, false},
      {"f" + HEX64.substr(1) + ".PNG", Kind::File, false},
      {"x" + HEX64.substr(1) + ".png", Kind::File, false},
      {"e" + HEX64.substr(1) + ".png", Kind::Folder, false},
      {"d" + HEX64.substr(1) + ".png", Kind::Link, false},
      {"." + HEX64 + ".png.4242.tmp", Kind::File, false},
      {"notes.txt", Kind::File, false},
  };
  const fs::path jobs = state() / "jobs";
  fs::create_directories(jobs);
  // The symlink target lies outside jobs; its content is checked afterwards to show the sweep
  // neither removed nor wrote through it.
  qv::test::write_file(temp.path() / "link-target", "kept");
  for (const auto& e : entries) {
    switch (e.kind) {
      case Kind::File: qv::test::write_file(jobs / e.name, "png"); break;
      case Kind::Folder: fs::create_directory(jobs / e.name); break;
      case Kind::Link: fs::create_symlink(temp.path() / "link-target", jobs / e.name); break;
    }
  }
  auto swept = sweep_staged_labels(state());
  ASSERT_TRUE(swept.has_value()) << swept.error().message;
  for (const auto& e : entries) {
    // symlink_status tests the entry itself rather than whatever a link points to.
    EXPECT_EQ(!fs::exists(fs::symlink_status(jobs / e.name)), e.removed) << e.name;
  }
  EXPECT_EQ(qv::test::read_file(temp.path() / "link-target"), "kept");
}

TEST_F(StateDirTest, SweepWithoutJobsFolderCreatesNothing) {
  fs::create_directories(state());
  // With no jobs folder the sweep succeeds without creating one.
  EXPECT_TRUE(sweep_staged_labels(state()).has_value());
  EXPECT_FALSE(fs::exists(state() / "jobs"));
}

TEST_F(StateDirTest, SweepReportsAJobsEntryThatIsNoFolder) {
  qv::test::write_file(state() / "jobs", "");
  auto swept = sweep_staged_labels(state());
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error().code, code::STATE_UNAVAILABLE);
  EXPECT_EQ(swept.error().message, "Cannot inspect staged print labels: Not a directory (os error 20)");
}

TEST_F(StateDirTest, SweepReportsALabelThatCannotBeRemoved) {
  // The folder belongs to root and is not writable for the unprivileged sweeper.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const fs::path jobs = state() / "jobs";
  fs::create_directories(jobs);
  ASSERT_EQ(::chmod(state().c_str(), 0755), 0);
  qv::test::write_file(jobs / (HEX64 + ".png"), "png");
  ASSERT_EQ(::chmod(jobs.c_str(), 0555), 0);
  auto text = qv::test::run_unprivileged([this] {
    auto swept = sweep_staged_labels(state());
    // Code and message are joined into one text so a single comparison checks both.
    return swept ? std::string("swept") : std::string(swept.error().code) + "|" + swept.error().message;
  });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "STATE_UNAVAILABLE|Cannot remove an orphaned staged print label: Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(jobs / (HEX64 + ".png")));
}

}  // namespace
}  // namespace qv::host
