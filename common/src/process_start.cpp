#include "qv/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

void prepare_standard_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open() takes exactly `fd`.
    int opened;
    while ((opened = ::open("/dev/null", O_RDWR)) < 0 && errno == EINTR) {
    }
    if (opened < 0) ::_exit(1);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Under a file-size limit an over-long write then fails with EFBIG, which
  // the write's caller reports, instead of ending the process.
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  // An ignored SIGCHLD survives exec and makes the system reap children by
  // itself, so no wait could tell how a command ended. Whoever started us,
  // children are waited for.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGCHLD, &standard, nullptr);
}

}  // namespace qv
