// The lines the host writes to standard error just before it ends.
#pragma once

#include <string_view>

namespace qv::host {

// Writes `line` to standard error without ever waiting for room: in full
// when the pipe (or whatever standard error is) can take it now, otherwise
// not at all. The host ends right after such a line, and a browser that never
// drains its helpers' standard error must not keep it from ending.
void write_fatal_line(std::string_view line);

}  // namespace qv::host
