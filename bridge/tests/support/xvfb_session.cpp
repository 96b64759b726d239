/*
 * Starts a private Xvfb and learns its display number through a pipe. The session owns the
 * server's pid: a move hands the pid over, and the destructor sends SIGTERM and reaps the server.
 * Each X query opens its own short-lived connection to that display and closes it on return, so no
 * connection state is shared between calls. Pointer input and the clipboard go through xdotool and
 * xclip, run with DISPLAY set to the session. Screenshots come either from ImageMagick's import
 * decoded by spng, or straight from XGetImage. CPU times are parsed from /proc stat files.
 */
#include "xvfb_session.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv::test {

namespace {

using namespace std::chrono_literals;

// Deleter for DisplayPtr, so every connection from open_display closes when it leaves scope; a
// null from a failed XOpenDisplay is skipped.
struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display(const std::string& name) { return DisplayPtr(XOpenDisplay(name.c_str())); }

// Tries _NET_WM_NAME as UTF8_STRING first and falls back to WM_NAME through XFetchName; returns an
// empty string when the window has neither.
std::string window_title(Display* d, Window w) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length argument counts 32-bit units, so up to 4096 bytes of title are read.
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

}  // namespace

// Only checks that the fixed path is executable; it does not start anything.
bool xvfb_installed() { return ::access(XVFB_PROGRAM, X_OK) == 0; }

// With -displayfd 3, Xvfb picks a free display number itself and writes it, followed by a newline,
// to fd 3. In the child, fd 3 is the pipe's write end; stdin, stdout and stderr go to /dev/null.
std::expected<XvfbSession, std::string> XvfbSession::start() {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {XVFB_PROGRAM, "-displayfd", "3", "-screen", "0", "1280x1024x24",
                        "-nolisten", "tcp", "-noreset", nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, XVFB_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(std::string("cannot start Xvfb: ") + std::strerror(rc));
  }
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // An empty number means Xvfb ended or closed the pipe without reporting, so it is stopped and
  // reaped before failing.
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(std::string("Xvfb reported no display"));
  }
  return XvfbSession(pid, ":" + number);
}

// The moved-from session keeps pid -1, so only one object ever stops the server.
XvfbSession::XvfbSession(XvfbSession&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}

XvfbSession::~XvfbSession() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// argv[0] is the program path, and .at(0) throws on an empty vector. The result is -1 if spawning
// fails or the child ends by a signal; `out` receives stdout only.
int XvfbSession::run(const std::vector<std::string>& argv, std::string* out) const {
  process::Spec spec;
  spec.program = argv.at(0);
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.env_overrides = {{"DISPLAY", display_}};
  spec.stdin_mode = process::Input::Null;
  auto result = process::run(spec);
  if (!result) return -1;
  if (out) *out = result->out;
  return WIFEXITED(result->status) ? WEXITSTATUS(result->status) : -1;
}

// Looks only at direct children of the root window, which here are the top-level windows, and
// accepts only viewable ones. A fresh connection is opened on every poll, so a display that does
// not answer yet is simply retried. The do-while makes at least one attempt even with a zero
// timeout.
std::optional<unsigned long> XvfbSession::find_window(const std::string& title, int timeout_ms,
                                                      int poll_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    if (DisplayPtr d = open_display(display_)) {
      Window root = DefaultRootWindow(d.get()), parent = 0, *children = nullptr;
      unsigned int count = 0;
      std::optional<unsigned long> found;
      // XQueryTree writes the root back into `root`, and allocates `children`, which must be
      // freed.
      if (XQueryTree(d.get(), root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(d.get(), children[i], &a) && a.map_state == IsViewable &&
              window_title(d.get(), children[i]) == title)
            found = children[i];
        }
        if (children) XFree(children);
      }
      if (found) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The window's attributes give x and y relative to its parent, so the origin is translated into
// root coordinates. Width and height exclude the border.
std::optional<XvfbSession::Geometry> XvfbSession::geometry(unsigned long window) const {
  DisplayPtr d = open_display(display_);
  if (!d) return std::nullopt;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d.get(), window, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d.get(), window, DefaultRootWindow(d.get()), 0, 0, &x, &y, &child);
  return Geometry{x, y, a.width, a.height};
}

// _NET_WM_ICON is a flat sequence: width, height, then width*height pixel values, repeated for
// each image. Icons of 128x128 and then 64x64 put the second pair at index 2 + 16384 = 16386. The
// loop stops once fewer than two values remain.
std::vector<std::pair<long, long>> XvfbSession::icon_sizes(unsigned long window) const {
  std::vector<std::pair<long, long>> sizes;
  DisplayPtr d = open_display(display_);
  if (!d) return sizes;
  Atom icon = XInternAtom(d.get(), "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d.get(), window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success || !data)
    return sizes;
  const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
  for (unsigned long i = 0; i + 2 <= count;) {
    const long w = values[i], h = values[i + 1];
    sizes.emplace_back(w, h);
    i += 2 + static_cast<unsigned long>(w * h);
  }
  XFree(data);
  return sizes;
}

// Builds the same WM_PROTOCOLS ClientMessage a window manager sends, with WM_DELETE_WINDOW in
// l[0]. XSync flushes it before the connection closes. The result says only that XSendEvent
// accepted the event, not that the window reacted.
bool XvfbSession::request_close(unsigned long window) const {
  DisplayPtr d = open_display(display_);
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d.get(), window, False, NoEventMask, &event) != 0;
  XSync(d.get(), False);
  return sent;
}

bool XvfbSession::resize(unsigned long window, int width, int height) const {
  DisplayPtr d = open_display(display_);
  if (!d) return false;
  // Returns true once the request is flushed; the window's actual size is not checked.
  XResizeWindow(d.get(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(d.get(), False);
  return true;
}

bool XvfbSession::set_mapped(unsigned long window, bool mapped) const {
  DisplayPtr d = open_display(display_);
  if (!d) return false;
  if (mapped) {
    XMapWindow(d.get(), window);
  } else {
    XUnmapWindow(d.get(), window);
  }
  // XSync makes sure the request reaches the server before the connection is closed.
  XSync(d.get(), False);
  return true;
}

bool XvfbSession::viewable(unsigned long window) const {
  DisplayPtr d = open_display(display_);
  XWindowAttributes a{};
  // IsViewable requires the window and all its ancestors to be mapped.
  return d && XGetWindowAttributes(d.get(), window, &a) && a.map_state == IsViewable;
}

bool XvfbSession::focused(unsigned long window) const {
  DisplayPtr d = open_display(display_);
  Window focus = 0;
  int revert = 0;
  return d && XGetInputFocus(d.get(), &focus, &revert) && focus == window;
}

bool XvfbSession::left_button(bool down) const {
  // Presses or releases button 1 wherever the pointer is now.
  return run({"/usr/bin/xdotool", down ? "mousedown" : "mouseup", "1"}) == 0;
}

bool XvfbSession::wheel(int x, int y, int notches) const {
  // X reports the wheel as button 4 (up) and button 5 (down). notches = -3 clicks button 4 three
  // times, 10 ms apart. --sync waits until the pointer has arrived.
  const int button = notches > 0 ? 5 : 4;
  return run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
              "click", "--repeat", std::to_string(std::abs(notches)), "--delay", "10",
              std::to_string(button)}) == 0;
}

bool XvfbSession::move_pointer(int x, int y) const {
  return run({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)}) == 0;
}

bool XvfbSession::click(int x, int y) const {
  // --sync makes the click land only after the pointer is at (x, y).
  return run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
              "click", "1"}) == 0;
}

std::optional<std::string> XvfbSession::clipboard() const {
  std::string out;
  // Any non-zero exit from xclip gives nullopt; a zero exit with no output gives an empty string.
  if (run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, &out) != 0) return std::nullopt;
  return out;
}

// import writes the root window to `save_as` as PNG. The file is read back and decoded by spng
// into 8-bit RGBA, so the buffer holds width*height*4 bytes.
std::optional<Screenshot> take_screenshot(const XvfbSession& session, const std::string& save_as) {
  if (session.run({"/usr/bin/import", "-window", "root", "png:" + save_as}) != 0)
    return std::nullopt;
  std::ifstream in(save_as, std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  Screenshot shot;
  shot.width = static_cast<int>(ihdr.width);
  shot.height = static_cast<int>(ihdr.height);
  shot.rgba.resize(size);
  if (spng_decode_image(ctx.get(), shot.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0)
    return std::nullopt;
  return shot;
}

// Reads the whole root window in one XGetImage request. The 1280x1024 screen yields 5,242,880 RGBA
// bytes.
std::optional<Screenshot> capture_screen(const XvfbSession& session) {
  DisplayPtr d = open_display(session.display());
  if (!d) return std::nullopt;
  const int screen = DefaultScreen(d.get());
  const int width = DisplayWidth(d.get(), screen), height = DisplayHeight(d.get(), screen);
  XImage* image =
      XGetImage(d.get(), RootWindow(d.get(), screen), 0, 0, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // Each channel's mask gives its place and width in a pixel value.
  auto channel = [](unsigned long value, unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (!((mask >> shift) & 1ul)) ++shift;
    const unsigned long max = mask >> shift;
    return ((value & mask) >> shift) * 255ul / max;
  };
  // For 32-bit little-endian pixels with these masks, bytes can be copied directly instead of
  // calling XGetPixel for each pixel; any other layout takes the general path.
  const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                     image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                     image->blue_mask == 0xff;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (plain) {  // B, G, R, unused: the common case, read directly
        // Rows are addressed by bytes_per_line, since a row may be padded beyond width*4.
        const auto* q = reinterpret_cast<const unsigned char*>(image->data) +
                        static_cast<std::size_t>(y) * image->bytes_per_line + x * 4;
        unsigned char* p = &shot.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = q[2];
        p[1] = q[1];
        p[2] = q[0];
        // X pixels carry no alpha, so every pixel is opaque.
        p[3] = 255;
        continue;
      }
      const unsigned long v = XGetPixel(image, x, y);
      unsigned char* p = &shot.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<unsigned char>(channel(v, image->red_mask));
      p[1] = static_cast<unsigned char>(channel(v, image->green_mask));
      p[2] = static_cast<unsigned char>(channel(v, image->blue_mask));
      p[3] = 255;
    }
  XDestroyImage(image);
  return shot;
}

// Encodes `shot` into an in-memory PNG (8-bit RGBA, so `rgba` must hold width*height*4 bytes). It
// then writes the file, frees the buffer with free, and reports the stream's state after the
// write.
bool save_png(const Screenshot& shot, const std::string& path) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx || spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0) return false;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(shot.width);
  ihdr.height = static_cast<std::uint32_t>(shot.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_encode_image(ctx.get(), shot.rgba.data(), shot.rgba.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0)
    return false;
  std::size_t size = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx.get(), &size, &error);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(png), static_cast<std::streamsize>(size));
  std::free(png);
  return static_cast<bool>(out);
}

namespace {

// A missing file reads as empty and, having no ')', gives nullopt. Tick counts are divided by
// _SC_CLK_TCK: 250 ticks at 100 Hz is 2.5 s.
std::optional<CpuTimes> cpu_times_in(const std::string& stat_file) {
  std::ifstream in(stat_file);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; fields are counted after its ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skipping ") " makes f[0] the state field.
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // Field 3 (state) is f[0]; utime is field 14, stime 15, cutime 16, cstime 17.
  if (f.size() < 15) return std::nullopt;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  CpuTimes t;
  t.self = (std::stod(f[11]) + std::stod(f[12])) / tick;
  t.children = (std::stod(f[13]) + std::stod(f[14])) / tick;
  return t;
}

}  // namespace

std::optional<CpuTimes> cpu_times(pid_t pid) {
  return cpu_times_in("/proc/" + std::to_string(pid) + "/stat");
}

std::optional<CpuTimes> thread_cpu_times(pid_t pid, pid_t tid) {
  // Reads the stat file of one task under the process, so `self` is that thread's time only.
  return cpu_times_in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

}  // namespace qv::test
