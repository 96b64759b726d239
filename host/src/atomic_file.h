// Replacing a file as a whole: temporary file, full flush, rename, folder flush.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "qv/sys_error.h"

namespace qv::host {

// Replaces `target` with `content`. Readers see the old or the new content,
// never a part. Nothing is removed after a failure.
std::expected<void, SysError> write_atomically(const std::filesystem::path& target,
                                               std::string_view content);

}  // namespace qv::host
