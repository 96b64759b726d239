#include "qv/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "qv/unique_fd.h"

namespace qv {

std::expected<std::string, SysError> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(plain_error("file name contained an unexpected NUL byte"));
  }
  // Opened without blocking: a FIFO (or a device) in the file's place must not
  // hold the caller in open(); it is refused below.
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return std::unexpected(last_sys_error());

  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_sys_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(sys_error(EINVAL));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > WHOLE_FILE_MAX_BYTES) {
    return std::unexpected(sys_error(EFBIG));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return std::unexpected(last_sys_error());
  }

  // Sized from the file's length (plus one byte to see the end without
  // growing), so a large ledger is read into one buffer without copies. A
  // file that grows past the bound while it is read is refused as well.
  constexpr std::size_t most = WHOLE_FILE_MAX_BYTES + 1;
  std::string content(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 8192, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (used >= most) return std::unexpected(sys_error(EFBIG));
      content.resize(std::min(content.size() * 2, most));
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      if (used > WHOLE_FILE_MAX_BYTES) return std::unexpected(sys_error(EFBIG));
      content.resize(used);
      return content;
    } else if (errno != EINTR) {
      return std::unexpected(last_sys_error());
    }
  }
}

}  // namespace qv
