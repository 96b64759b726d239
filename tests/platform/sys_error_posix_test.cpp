// The error texts, with the error-text source compiled in the POSIX mode
// (the only strerror_r macOS has).
#include "qv/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(SysErrorPosixForm, QuotesTheSystemDescriptionAndTheNumber) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EISDIR, "Is a directory (os error 21)"},
      // Numbers the system does not know still get its own wording.
      {9999, "Unknown error 9999 (os error 9999)"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::sys_error(c.code).text(), c.text) << c.code;
}

}  // namespace
