/*
 * Runs the system opener on one address with all three standard streams null. It spawns the opener
 * and waits for it on a detached thread, so the caller never blocks.
 */
#include "link_opener.h"

#include <system_error>
#include <thread>
#include <utility>

#include "qv/process.h"

namespace qv::bridge {

namespace {
#ifdef __APPLE__
constexpr const char* OPENER = "/usr/bin/open";
#else
constexpr const char* OPENER = "/usr/bin/xdg-open";
#endif
}  // namespace

void open_link(std::string url) {
  process::Spec spec;
  spec.program = OPENER;
  spec.args = {std::move(url)};
  spec.stdin_mode = process::Input::Null;
  spec.stdout_mode = process::Output::Null;
  spec.stderr_mode = process::Output::Null;
  try {
    // Moving the spec into the lambda keeps it alive after this function returns and the thread is
    // detached.
    std::thread([spec = std::move(spec)] {
      if (auto child = process::spawn(spec)) (void)process::wait_for(child->pid);
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no browser: the click does nothing.
  }
}

}  // namespace qv::bridge
