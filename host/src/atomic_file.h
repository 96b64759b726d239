// Replacing a file as a whole: temporary file, full flush, rename, folder flush.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "qv/sys_error.h"

namespace qv::host {

// Replaces `target` with `content`. Readers see the old or the new content,
// never a part. The temporary file is created afresh, never through a link
// left in its place. Nothing is removed after a failure.
std::expected<void, SysError> write_atomically(const std::filesystem::path& target,
                                               std::string_view content);

// The same inside an open folder: replaces the file `name` (one path
// component) in the folder `dir_fd`, so that nothing is reached through a
// link that replaced the folder after it was opened.
std::expected<void, SysError> write_atomically_at(int dir_fd, std::string_view name,
                                                  std::string_view content);

}  // namespace qv::host
