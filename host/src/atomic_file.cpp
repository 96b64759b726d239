#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "dirs.h"
#include "qv/unique_fd.h"
#include "qv/utf8.h"
#include "state_dir.h"

namespace qv::host {
namespace {

// The largest count one write() call is given (macOS refuses more than INT_MAX).
constexpr std::size_t MAX_WRITE_BYTES = 0x7ffff000;

struct SplitPath {
  std::string parent;  // empty: the current folder
  std::string name;
};

// The parent folder and the final component; nothing for a path without a
// parent (the empty path, or only the root folder). Trailing slashes do not
// count as a component.
std::optional<SplitPath> split(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return SplitPath{std::string(), path.substr(0, end)};
  std::size_t parent_end = slash;
  while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
  return SplitPath{parent_end == 0 ? std::string("/") : path.substr(0, parent_end),
                   path.substr(slash + 1, end - slash - 1)};
}

std::expected<void, SysError> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const std::size_t chunk = content.size() < MAX_WRITE_BYTES ? content.size() : MAX_WRITE_BYTES;
    const ssize_t n = ::write(fd, content.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    if (n == 0) return std::unexpected(plain_error("failed to write whole buffer"));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Commits the file's data to stable storage: on macOS the drive's own cache
// too (F_FULLFSYNC); elsewhere fsync.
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

// Best effort: makes the rename itself durable.
void flush_folder(const std::string& parent) {
  const char* dir = parent.empty() ? "." : parent.c_str();
  int fd;
  while ((fd = ::open(dir, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return;
  UniqueFd folder(fd);
  (void)full_flush(folder.get());
}

}  // namespace

std::expected<void, SysError> write_atomically(const std::filesystem::path& target,
                                               std::string_view content) {
  const std::optional<SplitPath> parts = split(target.native());
  if (!parts) return std::unexpected(plain_error("path has no parent"));

  if (auto made = create_dir_all(parts->parent); !made) return made;

  std::string temp = parts->parent;
  if (!temp.empty() && temp.back() != '/') temp += '/';
  temp += '.';
  temp += utf8::decode_lossy(parts->name);
  temp += '.';
  temp += std::to_string(::getpid());
  temp += ".tmp";
  if (auto checked = check_system_path(temp); !checked) return checked;

  int fd;
  while ((fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, STATE_FILE_MODE)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) return std::unexpected(last_sys_error());
  // Stays open until the end, across the rename; never removed on failure.
  UniqueFd file(fd);

  if (auto written = write_all(file.get(), content); !written) return written;
  if (auto flushed = full_flush(file.get()); !flushed) return flushed;
  if (auto checked = check_system_path(target); !checked) return checked;
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_sys_error());
  flush_folder(parts->parent);
  return {};
}

}  // namespace qv::host
