// Reading a whole file.
#pragma once

#include <expected>
#include <string>

#include "qv/sys_error.h"

namespace qv {

// The whole content of the file at `path`. Reading a folder fails with
// EISDIR ("Is a directory (os error 21)").
std::expected<std::string, SysError> read_whole_file(const std::string& path);

}  // namespace qv
