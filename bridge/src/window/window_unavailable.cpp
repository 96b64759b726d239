// The window mode of a build without the status window.
#include <cstdio>

#include "window_mode.h"

namespace qv::bridge {

int run_window_mode(int, char**) {
  std::fputs("Error: window support not built\n", stderr);
  return 1;
}

}  // namespace qv::bridge
