// A private X server (Xvfb) for tests and benchmarks of the status window,
// with the few X operations they need: finding a window by its title,
// reading its geometry and icon, asking it to close, screenshots, clicks
// and the clipboard.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv/process.h"

namespace qv::test {

inline constexpr const char* XVFB_PROGRAM = "/usr/bin/Xvfb";

bool xvfb_installed();

class XvfbSession {
 public:
  // Starts Xvfb on a free display (it picks one and reports it through
  // -displayfd) with one 1280 x 1024 screen of 24 bits.
  static std::expected<XvfbSession, std::string> start();
  XvfbSession(XvfbSession&& other) noexcept;
  XvfbSession& operator=(XvfbSession&&) = delete;
  ~XvfbSession();  // stops the server

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Runs a command with DISPLAY set to this server; its exit code, or -1.
  int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;

  // The first top-level window whose title is exactly `title`, waiting up to
  // `timeout_ms` and looking again every `poll_ms`.
  std::optional<unsigned long> find_window(const std::string& title, int timeout_ms,
                                           int poll_ms = 100) const;

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> geometry(unsigned long window) const;

  // The sizes (width x height) of the images in the window's _NET_WM_ICON.
  std::vector<std::pair<long, long>> icon_sizes(unsigned long window) const;

  // Sends WM_DELETE_WINDOW, as a window manager does when the user closes it.
  bool request_close(unsigned long window) const;

  // Resizes the window (there is no window manager to ask).
  bool resize(unsigned long window, int width, int height) const;

  // Unmaps the window, as a window manager does when the user minimises it,
  // or maps it again, as one does when the user restores it.
  bool set_mapped(unsigned long window, bool mapped) const;
  // Whether the window is mapped (and so on screen).
  bool viewable(unsigned long window) const;
  // Whether the window has the input focus.
  bool focused(unsigned long window) const;

  // A left click at (x, y) of the root window.
  bool click(int x, int y) const;
  bool move_pointer(int x, int y) const;
  // The left button pressed (down) or released at the pointer's place.
  bool left_button(bool down) const;
  // `notches` turns of the mouse wheel at (x, y): positive scrolls down.
  bool wheel(int x, int y, int notches) const;

  // The CLIPBOARD selection's text, if its owner hands one over.
  std::optional<std::string> clipboard() const;

 private:
  XvfbSession(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

// An RGBA picture of the whole screen, also saved as PNG at `save_as`.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  struct Pixel {
    int r, g, b;
  };
  Pixel at(int x, int y) const {
    const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};
std::optional<Screenshot> take_screenshot(const XvfbSession& session, const std::string& save_as);
// The screen as it is now, read straight from the server (a few milliseconds;
// no file, no other process).
std::optional<Screenshot> capture_screen(const XvfbSession& session);
bool save_png(const Screenshot& shot, const std::string& path);

// CPU seconds of a running process from /proc/<pid>/stat: its own
// (utime + stime) and its waited-for children's (cutime + cstime).
struct CpuTimes {
  double self = 0.0;
  double children = 0.0;
};
std::optional<CpuTimes> cpu_times(pid_t pid);
// The same for one thread of a running process, from /proc/<pid>/task/<tid>/stat
// (`children` is the process's).
std::optional<CpuTimes> thread_cpu_times(pid_t pid, pid_t tid);

}  // namespace qv::test
