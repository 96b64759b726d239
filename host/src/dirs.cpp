#include "dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace qv::host {
namespace {

bool names_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; EEXIST and other failures on a path that is a folder count as success.
std::expected<void, SysError> create_one(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  const int error = errno;
  if (error != ENOENT && names_folder(dir)) return {};
  return std::unexpected(sys_error(error));
}

}  // namespace

std::expected<void, SysError> check_system_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(plain_error("file name contained an unexpected NUL byte"));
  }
  return {};
}

std::expected<void, SysError> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (auto checked = check_system_path(dir); !checked) return checked;
  auto first = create_one(dir);
  if (first || first.error().code != ENOENT) return first;
  // A missing ancestor: create the chain above, then this folder.
  const std::filesystem::path parent = dir.parent_path();
  if (parent != dir) {
    if (auto made = create_dir_all(parent); !made) return made;
  }
  return create_one(dir);
}

}  // namespace qv::host
