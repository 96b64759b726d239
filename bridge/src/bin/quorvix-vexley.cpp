// quorvix-vexley: the status window, and (with the worker flag) the status
// snapshot worker that the window starts for every refresh.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "window_mode.h"
#include "worker_mode.h"

namespace {

// Standard descriptors that are not open get /dev/null, so that later reads
// and writes on them (or descriptors newly opened in their place) never go
// astray.
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) ::_exit(1);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

int app_main(int argc, char** argv) {
  if (qv::bridge::is_worker_invocation(argc, argv)) return qv::bridge::run_worker_mode();
  return qv::bridge::run_window_mode(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_descriptors();
  // A write to a pipe whose reader has gone fails with EPIPE instead of
  // ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  return app_main(argc, argv);
}
