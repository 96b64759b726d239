// The private state folder, the ledger lock and the staged-label sweep.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "api_error.h"
#include "qv/sys_error.h"
#include "qv/unique_fd.h"

namespace qv::host {

inline constexpr int STATE_DIR_MODE = 0700;
inline constexpr int STATE_FILE_MODE = 0600;

// The home folder, "Library/Application Support", "com.quorvix.print";
// created with its ancestors and protected. Errors: STATE_UNAVAILABLE.
ApiResult<std::filesystem::path> prepare_state_dir();

// Sets the folder's permission bits to exactly 0700 (interrupted chmod
// repeated). Error: STATE_UNAVAILABLE "Cannot protect print-helper state: {}".
ApiResult<void> protect_state_dir(const std::filesystem::path& dir);

// The staging folder state_dir/jobs, opened as a folder without following a
// symbolic link in its place (that fails with ELOOP or ENOTDIR).
std::expected<UniqueFd, SysError> open_staging_dir(const std::filesystem::path& state_dir);

// Opens the staging folder (as open_staging_dir) and sets its permission bits
// to exactly 0700 through that descriptor. Error: STATE_UNAVAILABLE "Cannot
// protect print-helper state: {}".
ApiResult<UniqueFd> protect_staging_dir(const std::filesystem::path& state_dir);

// The open ledger.lock holding the exclusive lock; closing it (dropping the
// object) releases the lock. It remembers which file it locked: a lock whose
// file was deleted or replaced at its path no longer keeps other hosts out.
class LedgerLock {
 public:
  LedgerLock() = default;

  bool valid() const { return file_.valid(); }

  // Succeeds while ledger.lock at its path is still the locked file (same
  // device and inode). Fails with an error naming ledger.lock when the file
  // was removed or replaced, or with the system's error when the path cannot
  // be inspected. An empty lock (nothing locked) fails as well.
  std::expected<void, SysError> check_still_held() const;

 private:
  friend ApiResult<LedgerLock> acquire_ledger_lock(const std::filesystem::path& state_dir);

  UniqueFd file_;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Opens ledger.lock (never through a symbolic link) and takes the lock,
// retrying every 25 ms; BRIDGE_BUSY after an attempt at or past 750 ms fails.
// A lock taken on a file that is no longer the one at the path is dropped
// and the file now there is locked instead, within the same wait.
ApiResult<LedgerLock> acquire_ledger_lock(const std::filesystem::path& state_dir);

// Whether a file name is an orphaned staged label: valid UTF-8, 68 bytes,
// 64 hexadecimal digits (either case), then ".png".
bool matches_sweep_pattern(std::string_view name);

// Deletes orphaned staged labels (regular files only, links not followed) in
// state_dir/jobs, through the folder opened by open_staging_dir; an absent
// folder is fine.
ApiResult<void> sweep_staged_labels(const std::filesystem::path& state_dir);

}  // namespace qv::host
