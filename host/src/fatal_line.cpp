#include "fatal_line.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace qv::host {
namespace {

// Writes what `fd` takes; gives up at the first refusal. On a non-blocking
// descriptor a full pipe refuses with EAGAIN.
void write_what_fits(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

#if defined(__linux__)
// A descriptor of our own, opened non-blocking, on the pipe behind standard
// error. Opening /proc/self/fd/2 makes a new file description, so the flag
// never reaches the description that the browser shares with the host.
// -1 when standard error is not a pipe or cannot be opened so.
int own_nonblocking_pipe_end() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  int fd;
  do {
    fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
#endif

// Without a description of its own, the line goes out in pieces of at most
// PIPE_BUF bytes, each only after the descriptor reported room for it: a
// pipe that reports room takes such a piece whole, without blocking.
void write_when_ready(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    const int r = ::poll(&ready, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (ready.revents & POLLOUT) == 0) return;
    const std::size_t piece = std::min<std::size_t>(bytes.size(), PIPE_BUF);
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), piece);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

}  // namespace

void write_fatal_line(std::string_view line) {
#if defined(__linux__)
  if (const int fd = own_nonblocking_pipe_end(); fd >= 0) {
    write_what_fits(fd, line);
    ::close(fd);
    return;
  }
#endif
  write_when_ready(line);
}

}  // namespace qv::host
