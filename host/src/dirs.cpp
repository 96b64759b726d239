/*
 * Wraps POSIX calls that create folders, set permissions and flush to storage, retrying calls
 * interrupted by EINTR. create_dir_all first tries a single mkdir and walks up the parent_path
 * chain only on ENOENT, so an existing or creatable folder costs one call. check_system_path runs
 * before create_dir_all and flush_folder touch the system.
 */
#include "dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qv/unique_fd.h"

namespace qv::host {
namespace {

// stat follows links, so a link to a folder counts as a folder here.
bool names_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; EEXIST and other failures on a path that is a folder count as success.
std::expected<void, SysError> create_one(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  const int error = errno;
  // ENOENT means an ancestor is missing, and create_dir_all must see that error. Any other error
  // is forgiven when the path already names a folder.
  if (error != ENOENT && names_folder(dir)) return {};
  return std::unexpected(sys_error(error));
}

}  // namespace

std::expected<void, SysError> check_system_path(const std::filesystem::path& path) {
  // c_str() would end the path at the NUL, so a system call would act on a shorter, different
  // path.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(plain_error("file name contained an unexpected NUL byte"));
  }
  return {};
}

std::expected<void, SysError> set_file_mode(int fd, mode_t mode) {
  while (::fchmod(fd, mode) != 0) {
    if (errno != EINTR) return std::unexpected(last_sys_error());
  }
  return {};
}

std::expected<void, SysError> full_flush(int fd) {
  for (;;) {
#ifdef F_FULLFSYNC
    const int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    const int rc = ::fsync(fd);
#endif
    if (rc == 0) return {};
    if (errno != EINTR) return std::unexpected(last_sys_error());
  }
}

std::expected<void, SysError> flush_folder(const std::filesystem::path& dir) {
  if (auto checked = check_system_path(dir); !checked) return checked;
  int fd;
  while ((fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return std::unexpected(last_sys_error());
  UniqueFd folder(fd);
  return full_flush(folder.get());
}

std::expected<void, SysError> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (auto checked = check_system_path(dir); !checked) return checked;
  auto first = create_one(dir);
  if (first || first.error().code != ENOENT) return first;
  // A missing ancestor: create the chain above, then this folder.
  const std::filesystem::path parent = dir.parent_path();
  // At the root, parent_path gives back the same path, which ends the recursion. A single relative
  // name gives the empty path, which the empty-path check accepts.
  if (parent != dir) {
    if (auto made = create_dir_all(parent); !made) return made;
  }
  return create_one(dir);
}

}  // namespace qv::host
