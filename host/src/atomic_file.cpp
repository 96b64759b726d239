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

// The temporary name of a replacement of `name`: ".{name}.{pid}.tmp", the
// name taken as text (bytes that are not UTF-8 become U+FFFD).
std::string temp_name(std::string_view name) {
  std::string temp = ".";
  temp += utf8::decode_lossy(name);
  temp += '.';
  temp += std::to_string(::getpid());
  temp += ".tmp";
  return temp;
}

// Writes `content` to a new temporary file and renames it over `target`,
// both names taken relative to `at_fd` (AT_FDCWD for plain paths). Gives the
// temporary file's descriptor, still open, for the caller to close after
// flushing the folder.
std::expected<UniqueFd, SysError> replace_at(int at_fd, const std::string& temp, const std::string& target,
                                             std::string_view content) {
  if (auto checked = check_system_path(temp); !checked) return std::unexpected(checked.error());
  if (auto checked = check_system_path(target); !checked) return std::unexpected(checked.error());

  // A leftover of the same name (an earlier process with this id, or a link
  // somebody put there) goes first: unlinking removes a link itself, never
  // what it points to. The new file is then created exclusively, so nothing
  // that appears in between is written through.
  (void)::unlinkat(at_fd, temp.c_str(), 0);
  int fd;
  while ((fd = ::openat(at_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        STATE_FILE_MODE)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) return std::unexpected(last_sys_error());
  // Stays open until the end, across the rename; never removed on failure.
  UniqueFd file(fd);
  // Exactly 0600 whatever the file-creation mask, before any byte is written.
  if (auto exact = set_file_mode(file.get(), STATE_FILE_MODE); !exact)
    return std::unexpected(exact.error());

  if (auto written = write_all(file.get(), content); !written) return std::unexpected(written.error());
  if (auto flushed = full_flush(file.get()); !flushed) return std::unexpected(flushed.error());
  if (::renameat(at_fd, temp.c_str(), at_fd, target.c_str()) != 0) return std::unexpected(last_sys_error());
  return file;
}

}  // namespace

std::expected<void, SysError> write_atomically(const std::filesystem::path& target,
                                               std::string_view content) {
  const std::optional<SplitPath> parts = split(target.native());
  if (!parts) return std::unexpected(plain_error("path has no parent"));

  if (auto made = create_dir_all(parts->parent); !made) return made;

  std::string temp = parts->parent;
  if (!temp.empty() && temp.back() != '/') temp += '/';
  temp += temp_name(parts->name);
  auto file = replace_at(AT_FDCWD, temp, target.native(), content);
  if (!file) return std::unexpected(file.error());
  // Best effort: makes the rename itself durable.
  (void)flush_folder(parts->parent.empty() ? "." : parts->parent);
  return {};
}

std::expected<void, SysError> write_atomically_at(int dir_fd, std::string_view name,
                                                  std::string_view content) {
  const std::string target(name);
  auto file = replace_at(dir_fd, temp_name(target), target, content);
  if (!file) return std::unexpected(file.error());
  // Best effort, as for a folder reached by its path.
  (void)full_flush(dir_fd);
  return {};
}

}  // namespace qv::host
