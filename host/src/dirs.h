// Folder creation and path checks shared by the state-folder and file-writing code.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "qv/sys_error.h"

namespace qv::host {

// A path the system cannot take: it holds a NUL byte. The error is the
// invalid-input error "file name contained an unexpected NUL byte".
std::expected<void, SysError> check_system_path(const std::filesystem::path& path);

// Sets the permission bits of the open file `fd` to exactly `mode`
// (interrupted calls repeated).
std::expected<void, SysError> set_file_mode(int fd, mode_t mode);

// Commits an open file's data to stable storage: on macOS the drive's own
// cache too (F_FULLFSYNC); elsewhere fsync. Interrupted calls are repeated.
std::expected<void, SysError> full_flush(int fd);

// Flushes the folder at `dir` (so that a rename in it is durable). It is
// opened as a folder only, so anything else put in its place fails at once
// (a FIFO would block an ordinary open).
std::expected<void, SysError> flush_folder(const std::filesystem::path& dir);

// Creates `dir` and any missing ancestors with mode 0777 (reduced by the
// file-creation mask). A folder that already exists is fine; so is the empty
// path (the current folder). Ancestors created before a failure stay.
std::expected<void, SysError> create_dir_all(const std::filesystem::path& dir);

}  // namespace qv::host
