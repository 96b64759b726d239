// Reading a whole file.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "qv/sys_error.h"

namespace qv {

// The largest file read whole: far above a full ledger.
inline constexpr std::size_t WHOLE_FILE_MAX_BYTES = 64 * 1024 * 1024;

// The whole content of the regular file at `path` (symbolic links followed).
// It never blocks in open: a folder fails with EISDIR ("Is a directory (os
// error 21)"), any other kind of file (a FIFO, a device) with EINVAL, and a
// file larger than WHOLE_FILE_MAX_BYTES with EFBIG.
std::expected<std::string, SysError> read_whole_file(const std::string& path);

}  // namespace qv
