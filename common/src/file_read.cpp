#include "qv/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qv/unique_fd.h"

namespace qv {

std::expected<std::string, SysError> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(plain_error("file name contained an unexpected NUL byte"));
  }
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return std::unexpected(last_sys_error());

  // Sized from the file's length (plus one byte to see the end without
  // growing), so a large ledger is read into one buffer without copies.
  struct stat st;
  std::size_t room = 8192;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    room = static_cast<std::size_t>(st.st_size) + 1;
  }
  std::string content(room, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      content.resize(used);
      return content;
    } else if (errno != EINTR) {
      return std::unexpected(last_sys_error());
    }
  }
}

}  // namespace qv
