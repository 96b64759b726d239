// The host ends when it must even when its standard error is a full pipe
// that nobody reads (a browser that never drains its helpers' standard
// error), or a terminal that stops background writers: the lines written
// right before the end never hold it up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands_support.h"
#include "qv/function_ref.h"
#include "host_harness.h"
#include "submit_support.h"

namespace {

using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
using Clock = std::chrono::steady_clock;

// A pipe whose buffer is full. Its file description is left blocking, as
// the browser's is: only the filling is done without waiting.
class FullPipe {
 public:
  FullPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(fds_[1], chunk.data(), chunk.size()) > 0) {
    }
    // Top up byte by byte: the pipe takes no more at all.
    while (::write(fds_[1], "x", 1) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, flags);
  }
  ~FullPipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int write_end() const { return fds_[1]; }
  bool blocking() const { return (::fcntl(fds_[1], F_GETFL) & O_NONBLOCK) == 0; }

 private:
  int fds_[2] = {-1, -1};
};

// A pseudo-terminal set to stop background writers ("stty tostop"), as
// the terminal of a shell that started the browser with "&".
class StoppingTerminal {
 public:
  StoppingTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    const char* name = ::ptsname(master_);
    slave_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios settings {};
    if (slave_ < 0 || ::tcgetattr(slave_, &settings) != 0) {
      ADD_FAILURE() << "cannot open the pseudo-terminal's slave";
      return;
    }
    settings.c_lflag |= TOSTOP;
    if (::tcsetattr(slave_, TCSANOW, &settings) != 0) ADD_FAILURE() << "cannot set tostop";
  }
  ~StoppingTerminal() {
    for (int fd : {master_, slave_})
      if (fd >= 0) ::close(fd);
  }
  StoppingTerminal(const StoppingTerminal&) = delete;
  StoppingTerminal& operator=(const StoppingTerminal&) = delete;

  int slave() const { return slave_; }
  // What has reached the terminal so far.
  std::string screen() const {
    std::string text;
    char buffer[4096];
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1, slave_ = -1;
};

// A hanging lp, the host's standard error set up by `prepare`: the watchdog
// fires, kills lp's group and the host is gone with status 70 well before
// 20 s; the lock is free, so the next host is not BUSY and finds the attempt
// as a restarted one.
void expect_watchdog_to_end_the_host(qv::FunctionRef<void(HostOptions&)> prepare) {
  TempDir home;
  TempDir tools;
  const std::string pid_file = (tools.path() / "lp.pid").string();
  const auto lp = write_script(tools.path() / "lp",
                               "#!/bin/bash\necho $$ > '" + pid_file + "'\nexec sleep 40\n");
  HostOptions options = host_options(home.path());
  options.binds.emplace_back(lp.string(), "/usr/bin/lp");
  prepare(options);

  const auto start = Clock::now();
  HostProcess host(options);
  host.send(submit_body(SubmitSpec{}));
  const Exit exit = host.wait(std::chrono::seconds(20));
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 70);
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_EQ(host.remaining_output(), "");

  const pid_t lp_pid = static_cast<pid_t>(std::stol(read_file(pid_file).value_or("0")));
  ASSERT_GT(lp_pid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(lp_pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!gone) ::kill(lp_pid, SIGKILL);
  EXPECT_TRUE(gone) << "lp was left running";

  const RunResult next =
      run_host_once(host_options(home.path()), frame(submit_body(SubmitSpec{}, "r-2")));
  EXPECT_EQ(only_error(next),
            "UNKNOWN_OUTCOME: This attempt may already be in the operating-system queue. Use a "
            "deliberate "
            "reprint attempt instead of resubmitting it.");
  EXPECT_EQ(field(stored_record(home.path(), "intent-1"), "error_code"), "HOST_RESTARTED");
}

// Standard error a full pipe that is never read and stays blocking.
TEST(FullStandardError, AFiredWatchdogEndsTheHostAndKillsLp) {
  if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  FullPipe full;
  expect_watchdog_to_end_the_host([&](HostOptions& options) { options.stderr_fd = full.write_end(); });
  EXPECT_TRUE(full.blocking()) << "the shared file description was made non-blocking";
}

// Standard error a terminal that stops background writers, the host in a
// background group of it: its time-out line reaches the terminal instead of
// stopping the host.
TEST(TerminalStandardError, AFiredWatchdogEndsABackgroundHostAndKillsLp) {
  if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  StoppingTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  expect_watchdog_to_end_the_host(
      [&](HostOptions& options) { options.terminal_fd = terminal.slave(); });
  EXPECT_NE(terminal.screen().find("quorvix-print-host: PLATFORM_TIMEOUT (submit)"),
            std::string::npos);
}

// Unreadable framing ends the host with status 1 at once, its IO_ERROR line
// dropped rather than waited for.
TEST(FullStandardError, UnreadableFramingEndsTheHostAtOnce) {
  TempDir home;
  FullPipe full;
  HostOptions options = host_options(home.path());
  options.stderr_fd = full.write_end();
  HostProcess host(options);
  host.write_raw(std::string("\x05\x00", 2));  // a length cut short, then end of input
  host.close_input();
  const Exit exit = host.wait(std::chrono::seconds(10));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(host.remaining_output(), "");
}

}  // namespace
