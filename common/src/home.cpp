#include "qv/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv {
namespace {

// The home folder recorded in the user database for the real user id.
std::optional<std::string> user_database_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested < 0 ? 512 : static_cast<std::size_t>(suggested));
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(::getuid(), &entry, scratch.data(), scratch.size(), &found);
    if (rc == EINTR) continue;
    // An entry larger than the suggested size: try again with more room.
    if (rc == ERANGE && scratch.size() < (std::size_t{1} << 20)) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    break;
  }
  if (entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') return std::nullopt;
  return std::string(entry.pw_dir);
}

}  // namespace

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home);
  }
  return user_database_home();
}

}  // namespace qv
