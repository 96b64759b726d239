/*
 * Runs worker mode: it collects one Snapshot, serialises it into a string and writes that to
 * standard output, reporting any failure on standard error with exit status 1.
 */
#include "worker_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

#include "install_probe.h"
#include "qv/sys_error.h"
#include "status_records.h"

namespace qv::bridge {
namespace {

// Writes all of `bytes` to `fd` (interrupted and partial writes continued).
std::expected<void, SysError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    // A partial write is continued from where it stopped; a 10-byte view written 4 bytes at a time
    // continues with the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int fail(std::string_view text) {
  const std::string line = "Quorvix Vexley status worker failed: " + std::string(text) + "\n";
  (void)write_all(STDERR_FILENO, line);
  return 1;
}

}  // namespace

bool is_worker_invocation(int argc, char** argv) {
  // argv[1] is checked for null before it is compared, and arguments after the flag are accepted.
  return argc >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == WORKER_FLAG;
}

int run_worker_mode() {
  const Snapshot snapshot = collect_snapshot();
  std::string document;
  auto written = write_snapshot(snapshot, document);
  if (!written) {
    // What was written before the failure still goes out.
    const int status = fail(written.error());
    (void)write_all(STDOUT_FILENO, document);
    return status;
  }
  if (auto sent = write_all(STDOUT_FILENO, document); !sent) return fail(sent.error().text());
  return 0;
}

}  // namespace qv::bridge
