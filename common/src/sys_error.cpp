#include "qv/sys_error.h"

#include <cstring>

namespace qv {

std::string SysError::text() const {
  if (code == 0) return sentence;
  char buffer[256];
  // GNU strerror_r returns the message pointer (possibly static), not an int.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

SysError sys_error(int code) { return SysError{code, {}}; }

SysError plain_error(std::string sentence) { return SysError{0, std::move(sentence)}; }

}  // namespace qv
