// The user's home folder, as both programs find it.
#pragma once

#include <optional>
#include <string>

namespace qv {

// `HOME` when it is set and not empty; else the home folder of the
// user-database entry for the real user id (getpwuid_r with a scratch buffer
// of sysconf(_SC_GETPW_R_SIZE_MAX) bytes, 512 when that is negative) when the
// entry exists and its home folder is not empty; else nothing.
std::optional<std::string> home_folder();

}  // namespace qv
