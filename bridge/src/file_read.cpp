/*
 * Reads a whole file into a string; a name with an embedded NUL is refused before opening, and an
 * open interrupted by a signal is retried until it succeeds or fails otherwise.
 */
#include "file_read.h"

#include <fcntl.h>

#include <cerrno>

#include "qv/process.h"
#include "qv/unique_fd.h"

namespace qv::bridge {

std::expected<std::string, SysError> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(plain_error("file name contained an unexpected NUL byte"));
  }
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return std::unexpected(last_sys_error());
  return process::read_all(fd.get());
}

}  // namespace qv::bridge
