#include "qv/sys_error.h"

#include <cstring>

namespace qv {

namespace {

// strerror_r comes in two forms, told apart by their return type.
// GNU: returns the message, which may be a static text instead of `buffer`.
[[maybe_unused]] const char* strerror_message(const char* result, const char*) { return result; }
// POSIX (macOS): returns 0 or an error number and writes into `buffer`; for a
// number it does not know it still writes the system's "Unknown error" text.
[[maybe_unused]] const char* strerror_message(int result, const char* buffer) {
  return result == 0 || buffer[0] != '\0' ? buffer : nullptr;
}

}  // namespace

std::string SysError::text() const {
  if (code == 0) return sentence;
  char buffer[256] = {};
  const char* message = strerror_message(strerror_r(code, buffer, sizeof buffer), buffer);
  const std::string number = std::to_string(code);
  return (message ? std::string(message) : "Unknown error " + number) + " (os error " + number + ")";
}

SysError sys_error(int code) { return SysError{code, {}}; }

SysError plain_error(std::string sentence) { return SysError{0, std::move(sentence)}; }

}  // namespace qv
