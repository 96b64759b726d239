#include "state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "dirs.h"
#include "qv/home.h"
#include "qv/sys_error.h"

namespace qv::host {
namespace {

constexpr std::int64_t LOCK_WAIT_LIMIT_NS = 750'000'000;
constexpr std::int64_t LOCK_RETRY_INTERVAL_NS = 25'000'000;
constexpr std::string_view LOCK_TAKEN_AWAY = "ledger.lock was removed or replaced while it was locked";

ApiError unavailable(std::string_view what, const SysError& error) {
  std::string message(what);
  message += ": ";
  message += error.text();
  return ApiError{code::STATE_UNAVAILABLE, std::move(message)};
}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Sleeps the whole interval; a signal only interrupts it for a moment.
void sleep_ns(std::int64_t ns) {
  timespec request{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  timespec remaining{};
#ifdef __APPLE__
  while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
#else
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) request = remaining;
#endif
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ApiError busy() {
  return api_error(code::BRIDGE_BUSY, "Another print-helper request is still finishing. Check status again shortly.");
}

ApiError err_protect(const SysError& error) { return unavailable("Cannot protect print-helper state", error); }

ApiError err_staged_label_type(const SysError& error) {
  return unavailable("Cannot inspect a staged print-label type", error);
}

ApiError err_orphan_removal(const SysError& error) {
  return unavailable("Cannot remove an orphaned staged print label", error);
}

// Takes the exclusive lock on `fd`, retrying every 25 ms; BRIDGE_BUSY once
// an attempt made at or after 750 ms since `start` fails.
ApiResult<void> lock_within_limit(int fd, std::int64_t start) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK && error != EAGAIN) {
      return std::unexpected(unavailable("Cannot lock print-helper state", sys_error(error)));
    }
    const std::int64_t elapsed = monotonic_ns() - start;
    if (elapsed >= LOCK_WAIT_LIMIT_NS) {
      return std::unexpected(busy());
    }
    // The last pause is cut so that the last attempt falls on the limit itself.
    const std::int64_t left = LOCK_WAIT_LIMIT_NS - elapsed;
    sleep_ns(left < LOCK_RETRY_INTERVAL_NS ? left : LOCK_RETRY_INTERVAL_NS);
  }
}

// Opens ledger.lock for reading and writing, never through a symbolic link.
// When it is absent it is created, with exactly 0600 whatever the
// file-creation mask; an existing file keeps its mode.
std::expected<UniqueFd, SysError> open_lock_file(const std::filesystem::path& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == EINTR) continue;
    if (errno != ENOENT) return std::unexpected(last_sys_error());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, STATE_FILE_MODE);
    if (fd < 0) {
      // Made by another host meanwhile (or a link put there): open what is there.
      if (errno == EEXIST || errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    UniqueFd file(fd);
    if (auto exact = set_file_mode(file.get(), STATE_FILE_MODE); !exact)
      return std::unexpected(exact.error());
    return file;
  }
}

// Closes a listing however the sweep ends.
struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

}  // namespace

ApiResult<std::filesystem::path> prepare_state_dir() {
  const std::optional<std::string> home = home_folder();
  if (!home) {
    return std::unexpected(api_error(code::STATE_UNAVAILABLE,
                                     "Cannot locate the current user's application-data directory."));
  }
  // Always an absolute path: a relative home is taken from the working
  // folder, so no path the host hands to a command can begin with "-".
  std::error_code cwd_error;
  const std::filesystem::path absolute_home = std::filesystem::absolute(*home, cwd_error);
  if (cwd_error)
    return std::unexpected(
        unavailable("Cannot create print-helper state", sys_error(cwd_error.value())));
  std::filesystem::path dir =
      absolute_home / "Library" / "Application Support" / "com.quorvix.print";
  if (auto made = create_dir_all(dir); !made) {
    return std::unexpected(unavailable("Cannot create print-helper state", made.error()));
  }
  if (auto protected_dir = protect_state_dir(dir); !protected_dir) {
    return std::unexpected(protected_dir.error());
  }
  return dir;
}

ApiResult<void> protect_state_dir(const std::filesystem::path& dir) {
  if (auto checked = check_system_path(dir); !checked) return std::unexpected(err_protect(checked.error()));
  while (::chmod(dir.c_str(), STATE_DIR_MODE) != 0) {
    if (errno != EINTR) return std::unexpected(err_protect(last_sys_error()));
  }
  return {};
}

std::expected<UniqueFd, SysError> open_staging_dir(const std::filesystem::path& state_dir) {
  const std::filesystem::path jobs = state_dir / "jobs";
  if (auto checked = check_system_path(jobs); !checked) return std::unexpected(checked.error());
  int fd;
  while ((fd = ::open(jobs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return std::unexpected(last_sys_error());
  return UniqueFd(fd);
}

ApiResult<UniqueFd> protect_staging_dir(const std::filesystem::path& state_dir) {
  auto jobs = open_staging_dir(state_dir);
  if (!jobs) return std::unexpected(err_protect(jobs.error()));
  if (auto exact = set_file_mode(jobs->get(), STATE_DIR_MODE); !exact)
    return std::unexpected(err_protect(exact.error()));
  return std::move(*jobs);
}

std::expected<void, SysError> LedgerLock::check_still_held() const {
  if (!file_.valid()) return std::unexpected(plain_error("the ledger lock is not held"));
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(plain_error(std::string(LOCK_TAKEN_AWAY)));
    return std::unexpected(last_sys_error());
  }
  if (st.st_dev != device_ || st.st_ino != inode_) {
    return std::unexpected(plain_error(std::string(LOCK_TAKEN_AWAY)));
  }
  return {};
}

ApiResult<LedgerLock> acquire_ledger_lock(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = state_dir / "ledger.lock";
  if (auto checked = check_system_path(path); !checked) {
    return std::unexpected(unavailable("Cannot open print-helper lock", checked.error()));
  }
  std::optional<std::int64_t> start;
  for (;;) {
    auto opened = open_lock_file(path);
    if (!opened)
      return std::unexpected(unavailable("Cannot open print-helper lock", opened.error()));
    const int fd = opened->get();
    LedgerLock lock;
    lock.file_ = std::move(*opened);
    lock.path_ = path;

    if (!start) start = monotonic_ns();
    if (auto locked = lock_within_limit(fd, *start); !locked) return std::unexpected(std::move(locked.error()));
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
      return std::unexpected(unavailable("Cannot lock print-helper state", last_sys_error()));
    }
    lock.device_ = held.st_dev;
    lock.inode_ = held.st_ino;
    auto still = lock.check_still_held();
    if (still) return lock;
    if (still.error().code != 0) {
      return std::unexpected(unavailable("Cannot lock print-helper state", still.error()));
    }
    // The file was removed or replaced while this host waited for it; its
    // lock keeps nobody out. Lock the file now at the path instead, within
    // the same wait.
    if (monotonic_ns() - *start >= LOCK_WAIT_LIMIT_NS) {
      return std::unexpected(busy());
    }
  }
}

bool matches_sweep_pattern(std::string_view name) {
  // 64 hexadecimal digits and ".png" are all ASCII, so such a name is
  // always valid UTF-8 as well.
  constexpr std::string_view suffix = ".png";
  if (name.size() != 64 + suffix.size() || !name.ends_with(suffix)) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    if (!is_hex_digit(name[i])) return false;
  }
  return true;
}

ApiResult<void> sweep_staged_labels(const std::filesystem::path& state_dir) {
  auto jobs = open_staging_dir(state_dir);
  if (!jobs) {
    if (jobs.error().code == ENOENT) return {};
    return std::unexpected(unavailable("Cannot inspect staged print labels", jobs.error()));
  }
  DIR* listing = ::fdopendir(jobs->get());
  if (listing == nullptr) return std::unexpected(unavailable("Cannot inspect staged print labels", last_sys_error()));
  jobs->release();  // the listing owns the descriptor now
  DirCloser closer{listing};
  const int dir_fd = ::dirfd(listing);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        return std::unexpected(unavailable("Cannot inspect a staged print label", last_sys_error()));
      }
      return {};
    }
    const std::string_view name(entry->d_name);
    if (!matches_sweep_pattern(name)) continue;

    bool regular;
    if (entry->d_type != DT_UNKNOWN) {
      regular = entry->d_type == DT_REG;
    } else {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(err_staged_label_type(last_sys_error()));
      }
      regular = S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) != 0) {
      return std::unexpected(err_orphan_removal(last_sys_error()));
    }
  }
}

}  // namespace qv::host
