// The host's last line on standard error goes out whole when there is room
// for it and is dropped, never waited for, when there is none; the shared
// file description stays as the host found it.
#include "fatal_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host_harness.h"

namespace {

const std::string LINE = "quorvix-print-host: IO_ERROR\n";

// Runs write_fatal_line with `target` as standard error in a child, and
// tells whether the child ended within 5 s.
bool write_in_child(int target) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::dup2(target, STDERR_FILENO);
    qv::host::write_fatal_line(LINE);
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    ::usleep(2000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(FatalLine, AWholeLineWhereThereIsRoom) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(write_in_child(fds[1]));
  EXPECT_EQ(drain(fds[0]), LINE);
  ::close(fds[0]);
  ::close(fds[1]);

  // Not a pipe: a regular file takes it as well.
  qv::test::TempDir dir;
  const std::string path = (dir.path() / "err").string();
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(write_in_child(file));
  ::close(file);
  EXPECT_EQ(qv::test::read_file(path), LINE);
}

TEST(FatalLine, NothingAndNoWaitWhereThereIsNoRoomOrNoReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Full: no room for the line.
  const int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, flags);
  ASSERT_TRUE(write_in_child(fds[1])) << "the write waited for room";
  EXPECT_EQ(::fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0) << "the shared description was changed";
  const std::string left = drain(fds[0]);
  EXPECT_EQ(left.find("IO_ERROR"), std::string::npos) << "a line was written into a full pipe";
  ::close(fds[0]);

  // The reading end is gone.
  ASSERT_TRUE(write_in_child(fds[1]));
  ::close(fds[1]);
}

}  // namespace
