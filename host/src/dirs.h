// Folder creation and path checks shared by the state-folder and file-writing code.
#pragma once

#include <expected>
#include <filesystem>

#include "qv/sys_error.h"

namespace qv::host {

// A path the system cannot take: it holds a NUL byte. The error is the
// invalid-input error "file name contained an unexpected NUL byte".
std::expected<void, SysError> check_system_path(const std::filesystem::path& path);

// Creates `dir` and any missing ancestors with mode 0777 (reduced by the
// file-creation mask). A folder that already exists is fine; so is the empty
// path (the current folder). Ancestors created before a failure stay.
std::expected<void, SysError> create_dir_all(const std::filesystem::path& dir);

}  // namespace qv::host
