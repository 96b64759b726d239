// Opens a web address in the default browser, without waiting for it.
#pragma once

#include <string>

namespace qv::bridge {

// Hands `url` to the system's opener ("open" on macOS, "xdg-open"
// elsewhere) from a detached thread that also reaps it. Failures are silent.
void open_link(std::string url);

}  // namespace qv::bridge
