// Operating-system errors as values.
#pragma once

#include <cerrno>
#include <expected>
#include <string>

namespace qv {

// An error of the operating system, or a failure that has only a sentence.
// `code` is the errno value (0 when there is none).
struct SysError {
  int code = 0;
  std::string sentence;  // used only when code == 0

  // The system's description of the error number, then " (os error N)";
  // an error without a number is quoted by its own sentence.
  std::string text() const;
};

// The error for errno value `code`.
SysError sys_error(int code);
// The error for the current errno.
inline SysError last_sys_error() { return sys_error(errno); }
// An error without an error number.
SysError plain_error(std::string sentence);

}  // namespace qv
