// The real status window under a private X server (Xvfb, Mesa's software
// renderer): it opens titled "Quorvix Vexley", shows the page once its first
// Snapshot has come, copies the diagnostics text, and exits 0 when closed.
// What reaches the screen is checked pixel by pixel: no black window, a
// final layout from the first frame on, rows whose texts stop before their
// state, one-pixel outlines, margins and button colours of the page's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "host_harness.h"
#include "palette.h"
#include "qv/process.h"
#include "stalled_fs.h"
#include "status_text.h"

#ifdef QV_WINDOW_BUILT
#include "ledger_file.h"
#include "xvfb_session.h"
#endif

namespace qv::bridge {
namespace {

using namespace std::chrono_literals;

TEST(WindowMode, FailsWithAnErrorLineWithoutAWindowSystem) {
  process::Spec spec;
  spec.program = QV_VEXLEY_BINARY;
  spec.env_overrides = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  spec.stdin_mode = process::Input::Null;
  auto result = process::run(spec);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(WIFEXITED(result->status));
  EXPECT_EQ(WEXITSTATUS(result->status), 1);
  EXPECT_EQ(result->out, "");
  EXPECT_TRUE(result->err.starts_with("Error: ")) << result->err;
  EXPECT_TRUE(result->err.ends_with("\n")) << result->err;
  EXPECT_EQ(result->err.find('\n'), result->err.size() - 1) << "one line: " << result->err;
}

#ifdef QV_WINDOW_BUILT

// How long a window under test may take to appear, to show its first
// Snapshot or to end: generous, since a loaded machine starts a sanitised
// window slowly.
constexpr int WINDOW_WAIT_MS = 90'000;
constexpr std::chrono::milliseconds WINDOW_WAIT{WINDOW_WAIT_MS};

bool near(test::Screenshot::Pixel p, Rgba c, int tolerance = 2) {
  return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
         std::abs(p.b - c.b) <= tolerance;
}

// Whether some pixel in the rectangle has colour `c`.
bool has_colour(const test::Screenshot& shot, int x0, int y0, int x1, int y1, Rgba c) {
  for (int y = std::max(0, y0); y < std::min(y1, shot.height); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, shot.width); ++x)
      if (near(shot.at(x, y), c)) return true;
  return false;
}

// Whether pixel `p` is text of colour `fg` on `bg` covering at least half of
// it (small anti-aliased glyphs seldom cover a pixel fully).
bool text_pixel(test::Screenshot::Pixel p, Rgba fg, Rgba bg) {
  const int d[3] = {fg.r - bg.r, fg.g - bg.g, fg.b - bg.b};
  const int v[3] = {p.r - bg.r, p.g - bg.g, p.b - bg.b};
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::abs(d[i]) > std::abs(d[k])) k = i;
  const double a = static_cast<double>(v[k]) / d[k];
  if (a < 0.5 || a > 1.05) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(v[i] - a * d[i]) > 12) return false;
  return true;
}

// Whether the rectangle holds text of colour `fg` on `bg`.
bool has_text(const test::Screenshot& shot, int x0, int y0, int x1, int y1, Rgba fg,
              Rgba bg = PANEL_FILL) {
  for (int y = std::max(0, y0); y < std::min(y1, shot.height); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, shot.width); ++x)
      if (text_pixel(shot.at(x, y), fg, bg)) return true;
  return false;
}

struct Span {
  int begin, end;
};

// The two enabled action buttons: the lowest screen row within the window
// that holds exactly two runs of CARD_FILL of button width. Disabled buttons
// are drawn faded, so they are not found.
std::optional<std::pair<Span, int>> find_copy_button(const test::Screenshot& shot,
                                                     const test::XvfbSession::Geometry& g) {
  for (int y = g.y + g.height - 1; y >= g.y; --y) {
    std::vector<Span> runs;
    int start = -1;
    for (int x = g.x; x <= g.x + g.width; ++x) {
      const bool in = x < g.x + g.width && near(shot.at(x, y), CARD_FILL);
      if (in && start < 0) start = x;
      if (!in && start >= 0) {
        if (x - start >= 100) runs.push_back({start, x});
        start = -1;
      }
    }
    if (runs.size() == 2 && runs[0].end - runs[0].begin < 300 &&
        runs[1].end - runs[1].begin < 300 && runs[0].begin - g.x < 40)
      return std::pair{runs[1], y};
    if (!runs.empty()) return std::nullopt;  // a list frame or faded buttons: not yet
  }
  return std::nullopt;
}

// The window against a scheduler of its own with the fixture's queues, so
// that the page it shows never depends on the state of the suite's scheduler
// (started or not, with which queues) when the test runs.
class WindowUnderXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scheduler_ready = start_scheduler(); }

  static void TearDownTestSuite() {
    if (scheduler) run_tool({QV_SOURCE_DIR "/tests/cups/cups-fixture.sh", "stop", dir()});
    scheduler.reset();
    scheduler_ready = false;
  }

  static bool start_scheduler() {
    if (::access("/usr/sbin/cupsd", X_OK) != 0) return false;
    scheduler = std::make_unique<test::TempDir>();
    return run_tool({QV_SOURCE_DIR "/tests/cups/cups-fixture.sh", "start", dir()});
  }

  static std::string dir() { return (scheduler->path() / "cups").string(); }

  static bool run_tool(std::vector<std::string> argv) {
    process::Spec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    spec.env_overrides = {{"CUPS_SERVER", dir() + "/cups.sock"}};
    spec.stdin_mode = process::Input::Null;
    auto result = process::run(spec);
    const bool ok = result && WIFEXITED(result->status) && WEXITSTATUS(result->status) == 0;
    if (!ok)
      ADD_FAILURE() << argv.front()
                    << " failed: " << (result ? result->err : result.error().text());
    return ok;
  }

  void SetUp() override {
    if (!test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed (" << test::XVFB_PROGRAM << ")";
    if (::access("/usr/sbin/cupsd", X_OK) != 0) GTEST_SKIP() << "cupsd is not installed";
    ASSERT_TRUE(scheduler_ready) << "the window's scheduler did not start";
    auto session = test::XvfbSession::start();
    ASSERT_TRUE(session) << session.error();
    xvfb.emplace(std::move(*session));
    std::filesystem::create_directories(artefacts);
  }

  void TearDown() override {
    if (window_pid > 0) {
      ::killpg(window_pid, SIGKILL);
      ::waitpid(window_pid, nullptr, 0);
    }
  }

  // Starts the window; with `fake`, inside a private mount namespace in
  // which that script stands at `stands_for` (the system's opener unless
  // said otherwise).
  void start_window(const std::filesystem::path& fake = {},
                    const std::string& stands_for = "/usr/bin/xdg-open") {
    process::Spec spec;
    spec.program = program;
    if (!fake.empty()) {
      test::in_private_mount_namespace(spec, "mount --bind \"$0\" \"$1\" && exec \"$2\"",
                                       {fake.string(), stands_for, program});
    }
    spec.env_overrides = {{"DISPLAY", xvfb->display()},
                          {"HOME", home.path().string()},
                          {"LIBGL_ALWAYS_SOFTWARE", "1"},
                          // Mesa and the X libraries keep some memory to the end.
                          {"ASAN_OPTIONS", "detect_leaks=0"}};
    spec.env_overrides.emplace_back("CUPS_SERVER", dir() + "/cups.sock");
    spec.new_process_group = true;
    spec.stdin_mode = process::Input::Null;
    spec.stdout_mode = process::Output::Null;
    spec.stderr_mode = process::Output::Null;
    auto child = process::spawn(spec);
    ASSERT_TRUE(child) << child.error().text();
    window_pid = child->pid;
  }

  // Waits for the window to end on its own; its exit code, or -1.
  int wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(window_pid, &status, WNOHANG) == window_pid) {
        window_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  // Starts the window with the pointer parked outside it, so that nothing is
  // drawn hovered, and waits for it to be mapped: the window and its geometry.
  std::optional<std::pair<unsigned long, test::XvfbSession::Geometry>> show_window() {
    xvfb->move_pointer(1200, 1000);
    start_window();
    if (HasFatalFailure()) return std::nullopt;
    auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
    if (!window) return std::nullopt;
    // The window exists before it maps itself and then takes the input
    // focus; unmapped in between, it could not take it.
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
    while (!xvfb->viewable(*window) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    const auto focus_deadline = std::chrono::steady_clock::now() + 5s;
    while (!xvfb->focused(*window) && std::chrono::steady_clock::now() < focus_deadline)
      std::this_thread::sleep_for(10ms);
    auto geometry = xvfb->geometry(*window);
    if (!geometry) return std::nullopt;
    return std::pair{*window, *geometry};
  }

  // The "Copy diagnostics" button (find_copy_button) once the action buttons
  // are enabled, looked for up to 30 s; `last` receives the last screen seen.
  std::optional<std::pair<Span, int>> enabled_buttons(const test::XvfbSession::Geometry& g,
                                                      std::optional<test::Screenshot>& last) {
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      last = test::capture_screen(*xvfb);
      if (!last) return std::nullopt;
      if (auto copy = find_copy_button(*last, g)) return copy;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  // The first screen captured before `deadline` that `wanted` accepts.
  template <class Wanted>
  std::optional<test::Screenshot> first_screen_that(
      Wanted wanted, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline)
      if (auto shot = test::capture_screen(*xvfb); shot && wanted(*shot)) return shot;
    return std::nullopt;
  }

  std::string artefact(const std::string& name) { return (artefacts / name).string(); }

  std::optional<test::XvfbSession> xvfb;
  test::TempDir home;
  std::filesystem::path artefacts = std::filesystem::path(QV_BINARY_DIR) / "artefacts";
  pid_t window_pid = -1;
  std::string program = QV_VEXLEY_BINARY;  // the program start_window runs

  static inline std::unique_ptr<test::TempDir> scheduler;
  static inline bool scheduler_ready = false;
};

TEST_F(WindowUnderXvfb, ShowsThePageCopiesDiagnosticsAndClosesCleanly) {
  start_window();
  auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
  ASSERT_TRUE(window) << "no window titled \"Quorvix Vexley\" appeared";
  auto geometry = xvfb->geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 860);
  EXPECT_EQ(geometry->height, 800);
  const auto icons = xvfb->icon_sizes(*window);
  ASSERT_FALSE(icons.empty()) << "the window has no icon";
  EXPECT_EQ(icons.front(), (std::pair<long, long>{128, 128}));

  // Park the pointer outside the window, so nothing is drawn hovered.
  xvfb->move_pointer(1200, 1000);

  // The action buttons turn enabled once the first Snapshot has arrived.
  std::optional<test::Screenshot> shot;
  std::optional<std::pair<Span, int>> copy;
  const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
  while (!copy && std::chrono::steady_clock::now() < deadline) {
    shot = test::take_screenshot(*xvfb, artefact("status-window-loading.png"));
    ASSERT_TRUE(shot) << "screenshot failed";
    copy = find_copy_button(*shot, *geometry);
    if (!copy) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(copy) << "the action buttons never became enabled; see "
                    << artefact("status-window-loading.png");
  std::filesystem::rename(artefact("status-window-loading.png"), artefact("status-window.png"));

  const int gx = geometry->x, gy = geometry->y;
  // The page frame's fill behind everything, to the window's edges.
  EXPECT_TRUE(near(shot->at(gx + 3, gy + 3), PANEL_FILL));
  EXPECT_TRUE(near(shot->at(gx + 856, gy + 796), PANEL_FILL));
  // The brand word in the header, the status cards, the markers ("Missing" is yellow).
  EXPECT_TRUE(has_text(*shot, gx + 22, gy + 22, gx + 200, gy + 40, BRAND_BLUE));
  EXPECT_TRUE(has_text(*shot, gx + 22, gy + 40, gx + 200, gy + 80, TEXT_LIGHT));
  EXPECT_TRUE(has_colour(*shot, gx + 22, gy + 100, gx + 838, gy + 260, CARD_FILL));
  EXPECT_TRUE(has_text(*shot, gx + 22, gy + 100, gx + 838, gy + 260, WARNING_YELLOW, CARD_FILL));

  // "Copy diagnostics" shows "Copied" in green to the right of the button
  // (for 3 s from the click's frame on, so it is looked for at once) and puts
  // the seven lines on the clipboard.
  auto shows_copied = [&](const test::Screenshot& s) {
    return has_text(s, copy->first.end, copy->second - 30, copy->first.end + 120, copy->second + 5,
                    OK_GREEN);
  };
  EXPECT_FALSE(shows_copied(*shot)) << "\"Copied\" before the click";
  const int click_x = (copy->first.begin + copy->first.end) / 2;
  const int click_y = copy->second - 8;
  std::optional<test::Screenshot> copied;
  for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
    ASSERT_TRUE(xvfb->click(click_x, click_y));
    copied = first_screen_that(shows_copied, std::chrono::steady_clock::now() + 20s);
  }
  ASSERT_TRUE(copied) << "no \"Copied\" after clicking \"Copy diagnostics\"";
  test::save_png(*copied, artefact("status-window-copied.png"));
  std::optional<std::string> text;
  const auto clipboard_deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
  while (!(text && !text->empty()) && std::chrono::steady_clock::now() < clipboard_deadline) {
    text = xvfb->clipboard();
    if (!(text && !text->empty())) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(text && !text->empty()) << "nothing reached the clipboard";
  EXPECT_EQ(
      *text,
      "Quorvix Vexley 1.0.0\nPlatform: macos " + std::string(build_arch()) +
          "\nNative helper: /Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host"
          "\nBrowser registration: missing"
          "\nQueues: Label (disabled), Office (idle), Rejecting (idle)"
          "\nExtension activity: none recorded\nRecent jobs: 0");

  // A close request from the window system ends the program with status 0.
  ASSERT_TRUE(xvfb->request_close(*window));
  EXPECT_EQ(wait_for_exit(WINDOW_WAIT), 0);
}

// The rectangle of the first run of link-coloured text in the privacy panel
// (below the cards, above the queue heading), scanning left to right.
std::optional<std::pair<int, int>> find_link(const test::Screenshot& shot,
                                             const test::XvfbSession::Geometry& g, int skip_x) {
  for (int y = g.y + 250; y < g.y + 420; ++y)
    for (int x = g.x + skip_x; x < g.x + g.width; ++x)
      if (text_pixel(shot.at(x, y), BRAND_BLUE, PANEL_FILL)) return std::pair{x + 3, y + 2};
  return std::nullopt;
}

TEST_F(WindowUnderXvfb, LinksAreHandedToTheSystemOpener) {
  const auto opened = home.path() / "opened";
  const auto opener = home.path() / "xdg-open";
  test::write_script(opener, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + opened.string() + "'\n");
  start_window(opener);
  auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
  ASSERT_TRUE(window);
  auto geometry = xvfb->geometry(*window);
  ASSERT_TRUE(geometry);
  xvfb->move_pointer(1200, 1000);
  // The links are there from the first frame on.
  std::optional<test::Screenshot> shot;
  std::optional<std::pair<int, int>> marketplace;
  const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
  while (!marketplace && std::chrono::steady_clock::now() < deadline) {
    shot = test::take_screenshot(*xvfb, artefact("status-window-links.png"));
    ASSERT_TRUE(shot);
    marketplace = find_link(*shot, *geometry, 0);
    if (!marketplace) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(marketplace) << "no link found";
  ASSERT_TRUE(xvfb->click(marketplace->first, marketplace->second));

  auto read_opened = [&] {
    std::ifstream in(opened);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string expected = "https://" + std::string(QV_MARKETPLACE_HOST) + "/|";
  for (int i = 0; i < 50 && read_opened() != expected; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_opened(), expected) << "one run of the opener with the address as its argument";

  // The help link: the next link to the right (after the separator).
  auto help = find_link(*shot, *geometry, marketplace->first - geometry->x + 110);
  ASSERT_TRUE(help);
  ASSERT_TRUE(xvfb->click(help->first, help->second));
  const std::string both = expected + "https://" + std::string(QV_HELP_HOST) + "/vexley.html|";
  for (int i = 0; i < 50 && read_opened() != both; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_opened(), both);

  ASSERT_TRUE(xvfb->request_close(*window));
  EXPECT_EQ(wait_for_exit(WINDOW_WAIT), 0);
}

// The opens of one file, seen through inotify.
class FileOpens {
 public:
  explicit FileOpens(const std::filesystem::path& file)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool watching() const { return fd_ >= 0; }

  // The opens seen so far.
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  int count_ = 0;
};

TEST_F(WindowUnderXvfb, AMinimisedWindowStaysMinimisedAcrossRefreshes) {
  // Every refresh's worker reads the ledger once: its opens count the refreshes.
  const auto ledger = test::state_dir_of(home.path()) / "ledger.json";
  std::filesystem::create_directories(ledger.parent_path());
  std::ofstream(ledger, std::ios::binary) << R"({"schema":1,"jobs":{}})";
  FileOpens refreshes(ledger);
  ASSERT_TRUE(refreshes.watching());
  auto shown = show_window();
  ASSERT_TRUE(shown) << "no window appeared";
  const auto [window, geometry] = *shown;

  // Minimised: unmapped by the window system. Four refreshes starting after
  // that enclose three whole refresh cycles, each outcome and each new start
  // drawn in between.
  ASSERT_TRUE(xvfb->set_mapped(window, false));
  const int before = refreshes.count();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (refreshes.count() < before + 4 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(xvfb->viewable(window)) << "the minimised window was mapped again, after "
                                         << refreshes.count() - before << " refreshes";
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(refreshes.count(), before + 4) << "the refreshes stopped";
  EXPECT_FALSE(xvfb->viewable(window));

  // Restored by the window system, it shows its page again.
  ASSERT_TRUE(xvfb->set_mapped(window, true));
  std::optional<test::Screenshot> shot;
  const auto copy = enabled_buttons(geometry, shot);
  if (!copy && shot) test::save_png(*shot, artefact("status-window-restored.png"));
  EXPECT_TRUE(copy) << "the restored window does not show its page; see "
                    << artefact("status-window-restored.png");
}

// ---- What reaches the screen, pixel by pixel ---------------------------------

using test::Screenshot;
using Pixel = test::Screenshot::Pixel;
using Geometry = test::XvfbSession::Geometry;

// The page frame's margin around the page, in pixels (one pixel per point here).
constexpr int PAGE_MARGIN_PX = 22;
// The privacy panel's fill and outline as they reach the screen over PANEL_FILL.
constexpr Rgba PRIVACY_FILL_ON_PAGE{25, 43, 57, 255};
constexpr Rgba PRIVACY_STROKE_ON_PAGE{49, 106, 130, 255};

bool is_page(Pixel p) { return near(p, PANEL_FILL); }

// The scroll bar's track (EXTREME_BACKGROUND) or its grab (a neutral grey).
bool scrollbar_pixel(Pixel p) {
  if (near(p, EXTREME_BACKGROUND)) return true;
  return std::abs(p.r - p.g) <= 3 && std::abs(p.g - p.b) <= 3 && p.r >= 60 && p.r <= 160;
}

// The left edge of the page's scroll bar, if one is drawn: found from the
// window's right edge across the page margin, at a third of the height.
std::optional<int> scrollbar_left(const Screenshot& shot, const Geometry& g) {
  const int y = g.y + g.height / 3;
  int x = g.x + g.width - 1;
  while (x > g.x && is_page(shot.at(x, y))) --x;
  const int track_right = x;
  while (x > g.x && scrollbar_pixel(shot.at(x, y))) --x;
  if (track_right - x < 8) return std::nullopt;
  // The track (beside the grab) runs the whole height of the page.
  for (int yy = g.y + PAGE_MARGIN_PX + 4; yy < g.y + g.height - PAGE_MARGIN_PX - 4; ++yy)
    if (!near(shot.at(track_right - 1, yy), EXTREME_BACKGROUND)) return std::nullopt;
  return x + 1;
}

// The share of the window's pixels that are black.
double black_share(const Screenshot& shot, const Geometry& g) {
  long black = 0;
  for (int y = g.y; y < g.y + g.height; ++y)
    for (int x = g.x; x < g.x + g.width; ++x) {
      const Pixel p = shot.at(x, y);
      if (p.r < 4 && p.g < 4 && p.b < 4) ++black;
    }
  return static_cast<double>(black) / (static_cast<double>(g.width) * g.height);
}

constexpr auto any_screen = [](const Screenshot&) { return true; };

// The screen once `wanted` accepts it and it has stopped changing (two
// accepted captures 150 ms apart alike), looked for until `deadline`; the
// last screen captured if none is by then.
template <class Wanted = decltype(any_screen)>
std::optional<Screenshot> settled_screen(
    const test::XvfbSession& xvfb, Wanted wanted = any_screen,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 6s) {
  std::optional<Screenshot> before;  // the previous capture, if `wanted` accepted it
  for (;;) {
    auto now = test::capture_screen(xvfb);
    if (!now) return std::nullopt;
    const bool accepted = wanted(*now);
    if (accepted && before && now->rgba == before->rgba) return now;
    if (std::chrono::steady_clock::now() >= deadline) return now;
    before = accepted ? std::move(now) : std::nullopt;
    std::this_thread::sleep_for(150ms);
  }
}

// After a turn of the mouse wheel over the window: the settled screen once
// `wanted` accepts it, with the pointer parked outside the window by then.
// The window reads where the pointer is once per frame, and a turn it reads
// with the pointer outside scrolls nothing: the pointer leaves only once
// the scroll shows.
template <class Wanted>
std::optional<Screenshot> scrolled_screen(const test::XvfbSession& xvfb, Wanted wanted) {
  const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
  settled_screen(xvfb, wanted, deadline);
  xvfb.move_pointer(1200, 1000);
  return settled_screen(xvfb, wanted, deadline);
}

// Whether the page shows its top: the brand word's first letter at the top
// margin (no other blue text starts within the margin's first 10 pixels).
bool shows_page_top(const Screenshot& shot, const Geometry& g) {
  return has_text(shot, g.x + PAGE_MARGIN_PX, g.y + PAGE_MARGIN_PX, g.x + PAGE_MARGIN_PX + 10,
                  g.y + PAGE_MARGIN_PX + 12, BRAND_BLUE);
}

// Whether the page shows its end: its last row, the enabled action buttons
// (find_copy_button), whole, their fill ending in their lower outline.
bool shows_page_end(const Screenshot& shot, const Geometry& g) {
  const auto copy = find_copy_button(shot, g);
  if (!copy) return false;
  const int x = (copy->first.begin + copy->first.end) / 2;
  int y = copy->second;
  while (y + 1 < shot.height && near(shot.at(x, y), CARD_FILL)) ++y;
  return near(shot.at(x, y), CARD_STROKE, 3);
}

// Runs of rows in column `x` (between y0 and y1) that are not the page's fill.
std::vector<Span> column_runs(const Screenshot& shot, int x, int y0, int y1) {
  std::vector<Span> runs;
  int start = -1;
  for (int y = y0; y <= y1; ++y) {
    const bool in = y < y1 && !is_page(shot.at(x, y));
    if (in && start < 0) start = y;
    if (!in && start >= 0) {
      runs.push_back({start, y});
      start = -1;
    }
  }
  return runs;
}

struct FrameRun {
  Span rows;
  bool privacy;  // the privacy panel; else a card or a list
};

// The framed blocks that start at the page's left margin, top to bottom: the
// first status card, the privacy panel, the lists (action buttons are too
// low to count). `bottom` is where the page's visible area ends.
std::vector<FrameRun> frames_at_left(const Screenshot& shot, const Geometry& g, int bottom) {
  std::vector<FrameRun> frames;
  const int x = g.x + PAGE_MARGIN_PX + 6;
  for (Span run : column_runs(shot, x, g.y + PAGE_MARGIN_PX, bottom)) {
    if (run.end - run.begin < 45) continue;
    const Pixel mid = shot.at(x, (run.begin + run.end) / 2);
    if (near(mid, CARD_FILL)) frames.push_back({run, false});
    if (near(mid, PRIVACY_FILL_ON_PAGE)) frames.push_back({run, true});
  }
  return frames;
}

// Along screen row y, from x0 to x1: each block met (from a page pixel to the
// next) must begin and end with exactly one pixel of `stroke` followed inside
// by `fill`. Returns the blocks, or a description of the first fault.
std::expected<std::vector<Span>, std::string> crisp_blocks(const Screenshot& shot, int y, int x0,
                                                           int x1, Rgba stroke, Rgba fill) {
  std::vector<Span> blocks;
  auto describe = [&](int x) {
    const Pixel p = shot.at(x, y);
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(p.r) +
           "," + std::to_string(p.g) + "," + std::to_string(p.b);
  };
  int x = x0;
  while (x < x1) {
    if (is_page(shot.at(x, y))) {
      ++x;
      continue;
    }
    const int begin = x;
    while (x < x1 && !is_page(shot.at(x, y))) ++x;
    const int end = x;  // one past the block's last pixel
    if (end - begin < 4) return std::unexpected("a sliver at " + describe(begin));
    for (int edge : {begin, end - 1})
      if (!near(shot.at(edge, y), stroke, 3))
        return std::unexpected("outline pixel " + describe(edge));
    for (int inner : {begin + 1, end - 2})
      if (!near(shot.at(inner, y), fill, 3))
        return std::unexpected("inside the outline " + describe(inner));
    blocks.push_back({begin, end});
  }
  return blocks;
}

// Page text colours: every colour the page draws texts in.
constexpr Rgba TEXT_COLOURS[] = {TEXT_LIGHT, TEXT_MUTED, WARNING_YELLOW, OK_GREEN, BRAND_BLUE};
constexpr Rgba STATE_COLOURS[] = {OK_GREEN, WARNING_YELLOW, BRAND_BLUE};

// The state label at the right end of a list row (rows y0..y1, inner columns
// x0..x1): the columns of the rightmost run (gaps up to 4 pixels, as between
// letters) that hold text in one of the state colours, and that colour.
std::optional<std::pair<Span, Rgba>> state_label(const Screenshot& shot, int x0, int x1, int y0,
                                                 int y1) {
  auto column_has = [&](int x, Rgba c) {
    for (int y = y0; y < y1; ++y)
      if (text_pixel(shot.at(x, y), c, CARD_FILL)) return true;
    return false;
  };
  for (int x = x1 - 1; x >= x0; --x)
    for (Rgba c : STATE_COLOURS) {
      if (!column_has(x, c)) continue;
      Span columns{x, x + 1};
      for (int gap = 0, xx = x; xx >= x0 && gap <= 4; --xx) {
        if (column_has(xx, c)) {
          columns.begin = xx;
          gap = 0;
        } else {
          ++gap;
        }
      }
      return std::pair{columns, c};
    }
  return std::nullopt;
}

// A queue named with 118 characters (CUPS allows 127).
constexpr std::string_view LONG_QUEUE =
    "Warehouse_North_Shipping_Dock_Label_Printer_Warehouse_North_Shipping_Dock_Label_Printer_"
    "Warehouse_North_Shipping_Dock_";
static_assert(LONG_QUEUE.size() == 118);

// The window's scheduler has one more queue, with a 118-character name, and
// the ledger two jobs whose texts are longer than a row: a submitted one on
// that queue with a long job id and a long error code, and one still being
// dispatched.
class WindowWithLongRows : public WindowUnderXvfb {
 protected:
  static void SetUpTestSuite() {
    scheduler_ready =
        start_scheduler() && run_tool({"/usr/sbin/lpadmin", "-p", std::string(LONG_QUEUE), "-E",
                                       "-v", "file:///dev/null"});
  }

  void SetUp() override {
    WindowUnderXvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_ledger();
  }

  void write_ledger() {
    const test::LedgerJob jobs[] = {
        {"intent-7f3a9c2e-5b1d-4c8a-9e6f-0a1b2c3d4e5f", "SUBMITTED", std::string(LONG_QUEUE),
         std::string(LONG_QUEUE) + "-4711",
         "PRINTER_REJECTED_THE_LABEL_BECAUSE_THE_MEDIA_SIZE_IS_NOT_SUPPORTED_BY_THIS_QUEUE_"
         "AND_NO_FALLBACK_WAS_CONFIGURED_FOR_IT_ON_THIS_WORKSTATION",
         2 * 3'600'000},
        {"intent-2", "DISPATCHING", std::string(LONG_QUEUE), "", "", 3 * 3'600'000},
    };
    test::write_ledger_file(test::state_dir_of(home.path()), jobs);
  }

  // Whether the page shows a Snapshot: only then is anything green (the
  // enabled queues' markers and states).
  static bool shows_snapshot(const Screenshot& shot, const Geometry& g) {
    return has_text(shot, g.x, g.y, g.x + g.width, g.y + g.height, OK_GREEN, CARD_FILL);
  }
};

TEST_F(WindowWithLongRows, EveryFrameOnScreenIsDrawnAndLaidOutInFull) {
  // No jobs at first: the page fits into the window.
  std::filesystem::remove(test::state_dir_of(home.path()) / "ledger.json");
  xvfb->move_pointer(1200, 1000);  // outside the window: no input at all
  start_window();
  // Looked for every millisecond, so the first capture follows the mapping closely.
  auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS, 1);
  ASSERT_TRUE(window);
  auto geometry = xvfb->geometry(*window);
  ASSERT_TRUE(geometry);
  const Geometry& g = *geometry;

  // Once mapped, the window never shows a black client area.
  std::optional<Screenshot> shot;
  int captures = 0;
  const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
  while (!(shot && shows_snapshot(*shot, g)) && std::chrono::steady_clock::now() < deadline) {
    shot = test::capture_screen(*xvfb);
    ASSERT_TRUE(shot);
    ++captures;
    if (black_share(*shot, g) > 0.5) {
      test::save_png(*shot, artefact("status-window-black.png"));
      FAIL() << "the mapped window is black in capture " << captures << "; see "
             << artefact("status-window-black.png");
    }
  }
  ASSERT_TRUE(shot && shows_snapshot(*shot, g)) << "the Snapshot never appeared";

  // Jobs longer than the window then come with a refresh: the first frame
  // that shows them (the page's content down to its lower edge) already has
  // the scroll bar. The pointer stays where it clicked, so no input brings
  // a frame of its own. "Refresh now" is looked for once the action buttons
  // are enabled: a refresh in flight disables them, and with the refreshes
  // every 5 s one may be running whenever the page is looked at.
  const auto copy = enabled_buttons(g, shot);
  ASSERT_TRUE(shot);
  const int lowest = g.y + g.height - PAGE_MARGIN_PX - 2;
  auto reaches_bottom = [&](const Screenshot& s) {
    for (int x = g.x + PAGE_MARGIN_PX; x < g.x + g.width - PAGE_MARGIN_PX; ++x)
      if (!is_page(s.at(x, lowest))) return true;
    return false;
  };
  ASSERT_FALSE(reaches_bottom(*shot)) << "without jobs the page fits into the window";
  ASSERT_TRUE(copy) << "the action buttons are enabled";
  write_ledger();
  ASSERT_TRUE(xvfb->click(g.x + PAGE_MARGIN_PX + 20, copy->second - 8));  // "Refresh now"
  std::optional<Screenshot> grown;
  while (!grown && std::chrono::steady_clock::now() < deadline) {
    auto s = test::capture_screen(*xvfb);
    ASSERT_TRUE(s);
    if (reaches_bottom(*s)) grown = std::move(s);
  }
  ASSERT_TRUE(grown) << "the jobs never appeared";
  test::save_png(*grown, artefact("status-window-first-frame-with-jobs.png"));
  EXPECT_TRUE(scrollbar_left(*grown, g)) << "the first frame with the jobs has no scroll bar; see "
                                         << artefact("status-window-first-frame-with-jobs.png");
}

TEST_F(WindowWithLongRows, RowsEndBeforeTheirStateInsideCrispOutlines) {
  xvfb->move_pointer(1200, 1000);
  start_window();
  auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
  ASSERT_TRUE(window);
  {
    auto geometry = xvfb->geometry(*window);
    ASSERT_TRUE(geometry);
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      auto shot = test::capture_screen(*xvfb);
      ASSERT_TRUE(shot);
      if (shows_snapshot(*shot, *geometry)) break;
      std::this_thread::sleep_for(50ms);
    }
  }

  struct Size {
    int width, height;
  };
  for (Size size : {Size{860, 800}, Size{720, 600}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    ASSERT_TRUE(xvfb->resize(*window, size.width, size.height));
    auto geometry = xvfb->geometry(*window);
    ASSERT_TRUE(geometry);
    ASSERT_EQ(geometry->width, size.width);
    const Geometry& g = *geometry;
    const int page_bottom = g.y + g.height - PAGE_MARGIN_PX;

    // At the top of the page: the header, the status cards and the privacy
    // panel, once drawn at this size (with the scroll bar of a page taller
    // than the window).
    auto top = settled_screen(
        *xvfb, [&](const Screenshot& s) { return shows_page_top(s, g) && scrollbar_left(s, g); },
        std::chrono::steady_clock::now() + WINDOW_WAIT);
    ASSERT_TRUE(top);
    test::save_png(*top, artefact("status-window-long-rows-top-" + name + ".png"));
    const auto bar = scrollbar_left(*top, g);
    ASSERT_TRUE(bar) << "the page is taller than the window: it scrolls";
    const int left_edge = g.x + PAGE_MARGIN_PX;

    // Nothing of the page (a right-aligned text, a frame) comes nearer to
    // the scroll bar than the margin on the left.
    auto right_gap_is_clear = [&](const Screenshot& shot, int content_right) {
      EXPECT_EQ(*bar - content_right, PAGE_MARGIN_PX) << "the margin right of the page";
      for (int y = g.y + PAGE_MARGIN_PX; y < page_bottom; ++y)
        for (int x = content_right; x < *bar; ++x)
          if (!is_page(shot.at(x, y))) {
            ADD_FAILURE() << "page content at (" << x << ", " << y << "), " << *bar - x
                          << " px from the scroll bar";
            return;
          }
    };

    const auto frames = frames_at_left(*top, g, page_bottom);
    ASSERT_GE(frames.size(), 2u) << "the first status card and the privacy panel";
    ASSERT_FALSE(frames[0].privacy);
    ASSERT_TRUE(frames[1].privacy);
    // A row through the three cards: three blocks, each outlined by one pixel of CARD_STROKE.
    const int card_row = (frames[0].rows.begin + frames[0].rows.end) / 2;
    auto cards = crisp_blocks(*top, card_row, g.x, *bar, CARD_STROKE, CARD_FILL);
    ASSERT_TRUE(cards) << "status cards: " << cards.error();
    ASSERT_EQ(cards->size(), 3u);
    EXPECT_EQ(cards->front().begin, left_edge);
    const int content_right = cards->back().end;
    right_gap_is_clear(*top, content_right);
    // The privacy panel: one pixel of BRAND_BLUE at 40 %.
    const Span panel = frames[1].rows;
    auto privacy = crisp_blocks(*top, (panel.begin + panel.end) / 2, g.x, *bar,
                                PRIVACY_STROKE_ON_PAGE, PRIVACY_FILL_ON_PAGE);
    ASSERT_TRUE(privacy) << "privacy panel: " << privacy.error();
    ASSERT_EQ(privacy->size(), 1u);
    EXPECT_EQ(privacy->front().begin, left_edge);
    EXPECT_EQ(privacy->front().end, content_right);
    // Between the two links, a vertical separator one pixel wide.
    {
      int link_row = -1;
      for (int y = panel.end - 1; y > panel.begin && link_row < 0; --y)
        for (int x = left_edge + 15; x < left_edge + 60 && link_row < 0; ++x)
          if (text_pixel(top->at(x, y), BRAND_BLUE, PRIVACY_FILL_ON_PAGE)) link_row = y - 4;
      ASSERT_GT(link_row, 0) << "no link in the privacy panel";
      // The gap between the links: the first one wider than a space.
      int gap_begin = -1, gap_end = -1, last_link = -1;
      for (int x = left_edge + 15; x < content_right - 15 && gap_end < 0; ++x) {
        bool link = false;
        for (int y = link_row - 6; y <= link_row + 6 && !link; ++y)
          link = text_pixel(top->at(x, y), BRAND_BLUE, PRIVACY_FILL_ON_PAGE);
        if (!link) continue;
        if (last_link >= 0 && x - last_link > 12) gap_begin = last_link + 1, gap_end = x;
        last_link = x;
      }
      ASSERT_GT(gap_end, 0) << "two links in row " << link_row;
      std::vector<int> separator;
      for (int x = gap_begin; x < gap_end; ++x)
        if (near(top->at(x, link_row), CARD_STROKE, 3)) separator.push_back(x);
      EXPECT_EQ(separator.size(), 1u) << "link separator pixels in row " << link_row;
      if (separator.size() == 1) {
        EXPECT_TRUE(near(top->at(separator[0] - 1, link_row), PRIVACY_FILL_ON_PAGE, 3));
        EXPECT_TRUE(near(top->at(separator[0] + 1, link_row), PRIVACY_FILL_ON_PAGE, 3));
      }
    }

    // At the bottom of the page: the lists.
    ASSERT_TRUE(xvfb->wheel(g.x + g.width / 2, g.y + g.height / 2, 10));
    auto bottom = scrolled_screen(*xvfb, [&](const Screenshot& s) { return shows_page_end(s, g); });
    ASSERT_TRUE(bottom);
    test::save_png(*bottom, artefact("status-window-long-rows-" + name + ".png"));
    right_gap_is_clear(*bottom, content_right);
    // The last two blocks, both whole: the queue list and the job list.
    std::vector<FrameRun> lists;
    for (const FrameRun& f : frames_at_left(*bottom, g, page_bottom))
      if (!f.privacy && f.rows.begin > g.y + PAGE_MARGIN_PX && f.rows.end < page_bottom)
        lists.push_back(f);
    ASSERT_GE(lists.size(), 2u) << "the queue list and the job list, whole";
    lists.erase(lists.begin(), lists.end() - 2);

    int rows_checked = 0;
    for (std::size_t l = 0; l < lists.size(); ++l) {
      const Span list = lists[l].rows;
      SCOPED_TRACE(l == 0 ? "queue list" : "job list");
      // Its left and right outline: one pixel each, at the page's edges.
      auto outline = crisp_blocks(*bottom, list.begin + 20, g.x, *bar, CARD_STROKE, CARD_FILL);
      ASSERT_TRUE(outline) << outline.error();
      ASSERT_EQ(outline->size(), 1u);
      EXPECT_EQ(outline->front().begin, left_edge);
      EXPECT_EQ(outline->front().end, content_right);
      // Separators: rows across the inner width that are not CARD_FILL: one
      // pixel high, of CARD_STROKE.
      const int inner_left = left_edge + 12, inner_right = content_right - 12;
      std::vector<int> separators;
      for (int y = list.begin + 3; y < list.end - 3; ++y) {
        int other = 0, stroke = 0;
        for (int x = inner_left; x < inner_right; ++x) {
          if (!near(bottom->at(x, y), CARD_FILL)) ++other;
          if (near(bottom->at(x, y), CARD_STROKE)) ++stroke;
        }
        if (other * 10 < (inner_right - inner_left) * 9) continue;
        EXPECT_GE(stroke * 100, (inner_right - inner_left) * 98) << "separator row " << y;
        if (!separators.empty() && separators.back() == y - 1)
          ADD_FAILURE() << "a separator two pixels high at " << y - 1 << " and " << y;
        separators.push_back(y);
      }
      // Each row: its state label at the right, and no other text from 6 px
      // before it to the outline (nothing under or past the state).
      std::vector<int> edges{list.begin + 1};
      for (int y : separators) edges.push_back(y), edges.push_back(y + 1);
      edges.push_back(list.end - 1);
      for (std::size_t r = 0; r + 1 < edges.size(); r += 2) {
        const int y0 = edges[r], y1 = edges[r + 1];
        auto label = state_label(*bottom, inner_left, inner_right, y0, y1);
        ASSERT_TRUE(label) << "no state in the row at " << y0 << ".." << y1;
        const auto [box, colour] = *label;
        ++rows_checked;
        EXPECT_LE(inner_right - box.end, 3) << "the state stands at the row's right edge";
        for (int y = y0; y < y1; ++y)
          for (int x = box.begin - 6; x < content_right; ++x)
            for (Rgba other : TEXT_COLOURS)
              if (!(other == colour) && text_pixel(bottom->at(x, y), other, CARD_FILL)) {
                ADD_FAILURE() << "text of colour " << int(other.r) << "," << int(other.g) << ","
                              << int(other.b) << " at (" << x << ", " << y
                              << ") in the state's place " << box.begin << ".." << box.end
                              << "; see " << artefact("status-window-long-rows-" + name + ".png");
                y = y1, x = content_right;
                break;
              }
      }
      if (l == 1) {
        EXPECT_EQ(separators.size(), 1u) << "two job rows";
      }
    }
    EXPECT_GE(rows_checked, 4);

    ASSERT_TRUE(xvfb->wheel(g.x + g.width / 2, g.y + g.height / 2, -10));
    scrolled_screen(*xvfb, [&](const Screenshot& s) { return shows_page_top(s, g); });
  }
}

// `colour` at `opacity` over `background`.
Rgba over(Rgba colour, double opacity, Rgba background) {
  auto mix = [&](std::uint8_t c, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(c * opacity + b * (1.0 - opacity)));
  };
  return {mix(colour.r, background.r), mix(colour.g, background.g), mix(colour.b, background.b),
          255};
}

TEST_F(WindowUnderXvfb, HoveredAndHeldButtonsKeepToThePalette) {
  auto shown = show_window();
  ASSERT_TRUE(shown) << "no window appeared";
  const Geometry g = shown->second;
  std::optional<Screenshot> shot;
  const auto copy = enabled_buttons(g, shot);
  ASSERT_TRUE(copy) << "the action buttons never became enabled";
  const Span button = copy->first;
  const int y = copy->second - 3;  // inside the button, below its label

  // Across the button, inside its outline and its rounded corners, the first
  // pixel whose colour is not `expected`, if any.
  auto off_fill = [&](const Screenshot& s, Rgba expected) -> std::optional<int> {
    for (int x = button.begin + 8; x < button.end - 8; ++x)
      if (!near(s.at(x, y), expected)) return x;
    return std::nullopt;
  };
  // The fill has the one colour `expected`.
  auto expect_fill = [&](const Screenshot& s, Rgba expected, const std::string& file) {
    if (const auto x = off_fill(s, expected)) {
      const Pixel p = s.at(*x, y);
      ADD_FAILURE() << "(" << *x << ", " << y << ") is " << p.r << "," << p.g << "," << p.b
                    << ", not " << int(expected.r) << "," << int(expected.g) << ","
                    << int(expected.b) << "; see " << artefact(file);
    }
  };
  // The settled screen once the fill is `expected`: the window draws the
  // pointer's move or press in a frame of its own, some time after it.
  auto screen_with_fill = [&](Rgba expected) {
    return settled_screen(
        *xvfb, [&](const Screenshot& s) { return !off_fill(s, expected); },
        std::chrono::steady_clock::now() + WINDOW_WAIT);
  };

  // Hovered: the outline's colour.
  const Rgba hovered_fill = CARD_STROKE;
  ASSERT_TRUE(xvfb->move_pointer((button.begin + button.end) / 2, y - 6));
  auto hovered = screen_with_fill(hovered_fill);
  ASSERT_TRUE(hovered);
  test::save_png(*hovered, artefact("status-window-button-hovered.png"));
  {
    SCOPED_TRACE("hovered");
    expect_fill(*hovered, hovered_fill, "status-window-button-hovered.png");
  }

  // Held down: the brand blue at 35 % over the page behind the button.
  const Rgba held_fill = over(BRAND_BLUE, 0.35, PANEL_FILL);
  ASSERT_TRUE(xvfb->left_button(true));
  auto held = screen_with_fill(held_fill);
  ASSERT_TRUE(xvfb->left_button(false));
  ASSERT_TRUE(held);
  test::save_png(*held, artefact("status-window-button-held.png"));
  {
    SCOPED_TRACE("held");
    expect_fill(*held, held_fill, "status-window-button-held.png");
  }
}

// ---- Texts far longer than any real one ---------------------------------------

class WindowWithLongTexts : public WindowUnderXvfb {
 protected:
  // Whether the page shows a warning: yellow text on the page's own fill
  // (the cards' yellow markers stand on CARD_FILL).
  static bool shows_warning(const Screenshot& shot, const Geometry& g) {
    return has_text(shot, g.x, g.y, g.x + g.width, g.y + g.height, WARNING_YELLOW);
  }

  // How the window process ended (it is reaped then), or nothing while it runs.
  std::optional<std::string> window_ended() {
    int status = 0;
    if (::waitpid(window_pid, &status, WNOHANG) != window_pid) return std::nullopt;
    window_pid = -1;
    return WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                               : "with status " + std::to_string(WEXITSTATUS(status));
  }

  // Starts the window (with `fake_lpstat` standing at /usr/bin/lpstat, when
  // given) and follows it across three refreshes after the first, counted by
  // the worker's reads of the ledger: it must stay up and show its warning
  // all along, reach the end of its page, and close with status 0.
  void expect_warning_across_refreshes(const std::filesystem::path& fake_lpstat = {}) {
    const auto ledger = test::state_dir_of(home.path()) / "ledger.json";
    FileOpens refreshes(ledger);
    ASSERT_TRUE(refreshes.watching());
    xvfb->move_pointer(1200, 1000);
    if (fake_lpstat.empty())
      start_window();
    else
      start_window(fake_lpstat, "/usr/bin/lpstat");
    auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
    if (!window) FAIL() << "no window appeared; it ended " << window_ended().value_or("not");
    auto geometry = xvfb->geometry(*window);
    ASSERT_TRUE(geometry);
    const Geometry& g = *geometry;

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    int first = -1;
    std::optional<Screenshot> shot;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto ended = window_ended())
        FAIL() << "the window ended " << *ended << " after " << refreshes.count() << " refreshes";
      if (first < 0) {
        shot = test::capture_screen(*xvfb);
        ASSERT_TRUE(shot);
        if (shows_warning(*shot, g)) first = refreshes.count();
      } else if (refreshes.count() >= first + 3) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(first, 0) << "the warning never appeared";
    ASSERT_GE(refreshes.count(), first + 3) << "the refreshes stopped";

    // The page ends: scrolled down, the action row shows below the warning.
    // Its buttons, enabled again, show that the last refresh's outcome has
    // been drawn.
    ASSERT_TRUE(xvfb->wheel(g.x + g.width / 2, g.y + g.height / 2, 50));
    shot = scrolled_screen(*xvfb, [&](const Screenshot& s) { return shows_page_end(s, g); });
    if (auto ended = window_ended()) FAIL() << "the window ended " << *ended;
    const auto buttons = shot ? find_copy_button(*shot, g) : std::nullopt;
    ASSERT_TRUE(shot);
    test::save_png(*shot, artefact("status-window-long-warning.png"));
    EXPECT_TRUE(shows_warning(*shot, g));
    EXPECT_TRUE(buttons) << "no action row at the page's end; see "
                         << artefact("status-window-long-warning.png");

    ASSERT_TRUE(xvfb->request_close(*window));
    EXPECT_EQ(wait_for_exit(WINDOW_WAIT), 0);
  }
};

TEST_F(WindowWithLongTexts, ALedgerErrorQuotingA30KBStringStaysOnScreen) {
  // The job warning quotes the reading error, which quotes the whole schema.
  std::string schema;
  while (schema.size() < 30'000) schema += "word ";
  test::write_file(test::state_dir_of(home.path()) / "ledger.json",
                   R"({"schema":")" + schema + R"(","jobs":{}})");
  expect_warning_across_refreshes();
}

TEST_F(WindowWithLongTexts, AnLpstatErrorOf20KBStaysOnScreen) {
  if (!test::can_bind_mount()) GTEST_SKIP() << "no private mount namespace";
  test::write_file(test::state_dir_of(home.path()) / "ledger.json", R"({"schema":1,"jobs":{}})");
  const auto lpstat =
      test::write_script(home.path() / "lpstat",
                         "#!/bin/sh\ni=0\nwhile [ $i -lt 450 ]; do\n"
                         "  printf 'lpstat: the scheduler is not answering %d; ' $i >&2\n"
                         "  i=$((i + 1))\ndone\nexit 1\n");
  expect_warning_across_refreshes(lpstat);
}

// Texts that take no room on screen, however long: a frame measures no more
// of a field than a row could ever show, so the idle window costs what it
// costs with ordinary texts. The newest record's printer is U+200B ZERO
// WIDTH SPACE 3 Mi times (9 MiB) and its error code carriage returns, an
// older record's printer is short lines separated by line feeds.
TEST_F(WindowWithLongTexts, FramesStayCheapWhenFieldsHoldCharactersThatTakeNoWidth) {
  const test::LedgerJob jobs[] = {
      {"intent-zero-width", "DISPATCHING", test::repeated("\u200B", 3 << 20), "",
       test::repeated("\r", 64 << 10), 60'000},
      {"intent-lines", "COMPLETED", test::repeated("Office\n", 8 << 10), "Office-7", "", 3'600'000},
  };
  test::write_ledger_file(test::state_dir_of(home.path()), jobs);
  auto shown = show_window();
  if (!shown) FAIL() << "no window appeared; it ended " << window_ended().value_or("not");
  const Geometry g = shown->second;

  // The newest record's row is on screen: its state is the only text in
  // BRAND_BLUE on a card's or a list's fill.
  auto newest_row_shown = [&](const Screenshot& s) {
    for (const FrameRun& frame : frames_at_left(s, g, g.y + g.height - PAGE_MARGIN_PX))
      if (!frame.privacy &&
          has_text(s, g.x, frame.rows.begin, g.x + g.width, frame.rows.end, BRAND_BLUE, CARD_FILL))
        return true;
    return false;
  };
  const auto shot =
      first_screen_that(newest_row_shown, std::chrono::steady_clock::now() + WINDOW_WAIT);
  const std::string seen = artefact("status-window-zero-width-texts.png");
  if (auto last = shot ? shot : test::capture_screen(*xvfb)) test::save_png(*last, seen);
  if (!shot)
    FAIL() << "the record's row never appeared (see " << seen << "); the window ended "
           << window_ended().value_or("not");

  // The UI thread's processor time while the window is left alone: the
  // frames of every repaint interval and those of the refreshes meanwhile.
  const auto start = std::chrono::steady_clock::now();
  const auto before = test::thread_cpu_times(window_pid, window_pid);
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(8s);
  const auto after = test::thread_cpu_times(window_pid, window_pid);
  ASSERT_TRUE(after);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double share = (after->self - before->self) / wall;
  EXPECT_LT(share, 0.15) << "the UI thread used " << after->self - before->self << " CPU s in "
                         << wall << " s (" << 100.0 * share << " % of a core)";
  if (auto ended = window_ended()) FAIL() << "the window ended " << *ended;
}

// A 400-character job state.
std::string long_state() {
  std::string state;
  while (state.size() < 400) state += "HELD_BY_THE_PRINT_SYSTEM_";
  return state.substr(0, 400);
}

TEST_F(WindowUnderXvfb, AJobStateIsCutToItsColumnAndTheOtherColumnsKeepTheirRoom) {
  // The same two jobs (one with texts longer than its row, one with short
  // texts) once in the widest state the host writes, once in a state of 400
  // characters: the job list at the page's end as each window shows it.
  auto job_list = [&](const std::string& state, const std::string& name)
      -> std::optional<std::tuple<Screenshot, Geometry, Span, int, int>> {
    const test::LedgerJob jobs[] = {
        {"intent-7f3a9c2e-5b1d-4c8a-9e6f-0a1b2c3d4e5f", state, std::string(LONG_QUEUE),
         std::string(LONG_QUEUE) + "-4711", "PRINTER_REJECTED_THE_LABEL_" + std::string(LONG_QUEUE),
         2 * 3'600'000},
        {"intent-2", state, "Office", "Office-9", "", 3 * 3'600'000},
    };
    test::write_ledger_file(test::state_dir_of(home.path()), jobs);
    auto shown = show_window();
    if (!shown) return std::nullopt;
    const Geometry g = shown->second;
    // A Snapshot is shown: the fixture's enabled queues have green markers.
    auto green = [&](const Screenshot& s) {
      return has_text(s, g.x, g.y, g.x + g.width, g.y + g.height, OK_GREEN, CARD_FILL);
    };
    if (!first_screen_that(green, std::chrono::steady_clock::now() + WINDOW_WAIT))
      return std::nullopt;
    xvfb->wheel(g.x + g.width / 2, g.y + g.height / 2, 10);
    auto shot = scrolled_screen(*xvfb, [&](const Screenshot& s) { return shows_page_end(s, g); });
    if (!shot) return std::nullopt;
    test::save_png(*shot, artefact("status-window-job-state-" + name + ".png"));
    const int page_bottom = g.y + g.height - PAGE_MARGIN_PX;
    const auto frames = frames_at_left(*shot, g, page_bottom);
    if (frames.empty()) return std::nullopt;
    const auto bar = scrollbar_left(*shot, g);
    const int content_right = bar ? *bar - PAGE_MARGIN_PX : g.x + g.width - PAGE_MARGIN_PX;
    xvfb->request_close(shown->first);
    wait_for_exit(WINDOW_WAIT);
    return std::tuple{std::move(*shot), g, frames.back().rows, g.x + PAGE_MARGIN_PX, content_right};
  };
  auto ordinary = job_list("DISPATCHING", "ordinary");
  ASSERT_TRUE(ordinary) << "no job list with the ordinary state";
  auto cut = job_list(long_state(), "long");
  ASSERT_TRUE(cut) << "no job list with the long state";
  const auto& [shot, g, list, left_edge, content_right] = *ordinary;
  const auto& [long_shot, long_g, long_list, long_left, long_right] = *cut;
  ASSERT_EQ(long_list.begin, list.begin);
  ASSERT_EQ(long_list.end, list.end);
  ASSERT_EQ(long_right, content_right);

  // The rows: between the list's outline and its one separator.
  const int inner_left = left_edge + 12, inner_right = content_right - 12;
  std::vector<Span> rows;
  int row_begin = list.begin + 1;
  for (int y = list.begin + 3; y < list.end - 3; ++y) {
    int stroke = 0;
    for (int x = inner_left; x < inner_right; ++x) stroke += near(shot.at(x, y), CARD_STROKE);
    if (stroke * 100 >= (inner_right - inner_left) * 98) {
      rows.push_back({row_begin, y});
      row_begin = y + 1;
    }
  }
  rows.push_back({row_begin, list.end - 1});
  ASSERT_EQ(rows.size(), 2u) << "two job rows";

  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r == 0 ? "the row with long texts" : "the row with short texts");
    const auto [y0, y1] = rows[r];
    const auto state = state_label(shot, inner_left, inner_right, y0, y1);
    ASSERT_TRUE(state);
    // Where the other texts end with the ordinary state.
    int texts_end = inner_left;
    for (int y = y0; y < y1; ++y)
      for (int x = inner_left; x < state->first.begin - 2; ++x)
        for (Rgba c : TEXT_COLOURS)
          if (text_pixel(shot.at(x, y), c, CARD_FILL)) texts_end = std::max(texts_end, x + 1);
    ASSERT_GT(texts_end, inner_left + 40);

    // The long state stands at the row's right edge and after the other
    // texts; these look exactly as with the ordinary state, the list's
    // left outline included.
    const auto long_state_box = state_label(long_shot, inner_left, inner_right, y0, y1);
    ASSERT_TRUE(long_state_box);
    EXPECT_LE(inner_right - long_state_box->first.end, 3);
    EXPECT_GE(long_state_box->first.begin, texts_end + 4)
        << "the state runs over the row's other texts (they end at " << texts_end << ")";
    int differing = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = left_edge; x < texts_end + 2; ++x) {
        const Pixel a = shot.at(x, y), b = long_shot.at(x, y);
        differing += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    EXPECT_EQ(differing, 0) << "pixels of the other columns differ; see "
                            << artefact("status-window-job-state-ordinary.png") << " and "
                            << artefact("status-window-job-state-long.png");
  }
}

// ---- The copied diagnostics text of odd names -----------------------------

// Whatever bytes a queue name or the helper's path holds, the copied
// diagnostics text is seven lines joined by line feeds, with every other
// control character shown as U+FFFD: each test compares the whole text.
class CopiedDiagnostics : public WindowUnderXvfb {
 protected:
  // The text that "Copy diagnostics" hands to the clipboard, once the
  // buttons are enabled; the button is clicked again should a click be lost.
  std::optional<std::string> copy_diagnostics(unsigned long window) {
    const auto geometry = xvfb->geometry(window);
    std::optional<Screenshot> shot;
    const auto copy = geometry ? enabled_buttons(*geometry, shot) : std::nullopt;
    if (!copy) return std::nullopt;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!xvfb->click((copy->first.begin + copy->first.end) / 2, copy->second - 8)) break;
      for (const auto until = std::chrono::steady_clock::now() + 20s;
           std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms))
        if (auto text = xvfb->clipboard(); text && !text->empty()) return text;
    }
    return std::nullopt;
  }

  static std::string copied(const std::string& helper, const std::string& queues) {
    return "Quorvix Vexley 1.0.0\nPlatform: macos " + std::string(build_arch()) +
           "\nNative helper: " + helper + "\nBrowser registration: missing\nQueues: " + queues +
           "\nExtension activity: none recorded\nRecent jobs: 0";
  }

  static constexpr std::string_view REPLACED = "\xef\xbf\xbd";  // U+FFFD
  // The helper's place in a home folder; "/" before it, its place for all users.
  static constexpr std::string_view HELPER =
      "Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host";
};

// The real lpstat lists an instance that the user's own lpoptions defines,
// with the terminal commands that follow its name there.
TEST_F(CopiedDiagnostics, AnInstanceFromTheUsersLpoptionsHoldsNoControlCharacter) {
  test::write_file(home.path() / ".cups/lpoptions",
                   "Dest Office/x\x1b]0;Quorvix\x07\x1b[2J\xc2\x9b"
                   "2J\x7f\n");
  auto shown = show_window();
  ASSERT_TRUE(shown) << "no window appeared";
  const auto text = copy_diagnostics(shown->first);
  ASSERT_TRUE(text) << "nothing reached the clipboard";
  const std::string r(REPLACED);
  EXPECT_EQ(*text, copied("/" + std::string(HELPER), "Label (disabled), Office (idle), Office/x" +
                                                         r + "]0;Quorvix" + r + r + "[2J" + r +
                                                         "2J" + r + " (idle), Rejecting (idle)"));
  ASSERT_TRUE(xvfb->request_close(shown->first));
  EXPECT_EQ(wait_for_exit(WINDOW_WAIT), 0);
}

// A NUL byte in a queue name (from a stand-in lpstat) and a line feed in the
// home folder's name, and so in the helper's path.
TEST_F(CopiedDiagnostics, ANulInAQueueNameAndALineFeedInTheHelperPathLeaveSevenLines) {
  if (!test::can_bind_mount())
    GTEST_SKIP() << "needs private mount namespaces (root) for a fake lpstat";
  const std::filesystem::path odd_home = home.path() / "odd\nhome\x1b[31m";
  test::write_file(odd_home / HELPER, "#!/bin/sh\n");
  test::HostOptions options;
  options.program = QV_VEXLEY_BINARY;
  options.home = odd_home;
  options.env = {{"DISPLAY", xvfb->display()},
                 {"LIBGL_ALWAYS_SOFTWARE", "1"},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
  options.binds = {{test::write_script(
                        home.path() / "lpstat",
                        "#!/bin/bash\n[ \"$1\" = -p ] && printf 'printer Of\\000fice is idle.\\n'\n"
                        "exit 0\n")
                        .string(),
                    "/usr/bin/lpstat"}};
  xvfb->move_pointer(1200, 1000);
  test::HostProcess window(std::move(options));
  const auto id = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
  ASSERT_TRUE(id) << "no window appeared";
  const auto text = copy_diagnostics(*id);
  ASSERT_TRUE(text) << "nothing reached the clipboard";
  const std::string r(REPLACED);
  EXPECT_EQ(*text,
            copied(home.path().string() + "/odd" + r + "home" + r + "[31m/" + std::string(HELPER),
                   "Of" + r + "fice (idle)"));
  ASSERT_TRUE(xvfb->request_close(*id));
  const test::Exit exit = window.wait(WINDOW_WAIT);
  EXPECT_TRUE(exit.exited && exit.status == 0) << exit.status << " " << exit.stderr_text;
}

// ---- The refresh of a window that ends, or outlives its program file ---------

// A process as /proc shows it.
struct ProcessSeen {
  pid_t pid = -1;
  pid_t parent = -1;
  std::string command;  // its arguments, joined by spaces
};

// The processes, zombies left out, whose environment holds the entry `variable`
// ("NAME=value").
std::vector<ProcessSeen> processes_with_environment(const std::string& variable) {
  std::vector<ProcessSeen> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = test::read_file(it->path() / "environ").value_or("");
    bool holds = false;
    for (std::size_t at = 0; at < environment.size() && !holds;) {
      const std::size_t next = std::min(environment.find('\0', at), environment.size());
      holds = std::string_view(environment).substr(at, next - at) == variable;
      at = next + 1;
    }
    if (!holds) continue;
    // "pid (name) state parent ...": the name may hold spaces and parentheses.
    const std::string stat = test::read_file(it->path() / "stat").value_or("");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    ProcessSeen process;
    if (!(fields >> state >> process.parent) || state == 'Z' || state == 'X') continue;
    process.pid = std::stoi(name);
    process.command = test::read_file(it->path() / "cmdline").value_or("");
    std::replace(process.command.begin(), process.command.end(), '\0', ' ');
    found.push_back(std::move(process));
  }
  return found;
}

std::string describe(const std::vector<ProcessSeen>& processes) {
  std::string text;
  for (const ProcessSeen& p : processes)
    text +=
        "\n  " + std::to_string(p.pid) + " (parent " + std::to_string(p.parent) + "): " + p.command;
  return text;
}

// The window's scheduler stopped (SIGSTOP): every lpstat of its workers waits
// for an answer far longer than a refresh may take.
class WindowWithStoppedScheduler : public WindowUnderXvfb {
 protected:
  void SetUp() override {
    WindowUnderXvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ifstream in(dir() + "/state/cupsd.pid");
    ASSERT_TRUE(in >> scheduler_pid) << "the scheduler wrote no pid";
    ASSERT_EQ(::kill(scheduler_pid, SIGSTOP), 0);
  }

  void TearDown() override {
    WindowUnderXvfb::TearDown();
    end_left_behind();
    if (scheduler_pid > 0) ::kill(scheduler_pid, SIGCONT);
  }

  // Every process of the window carries its HOME.
  std::vector<ProcessSeen> window_processes() const {
    return processes_with_environment("HOME=" + home.path().string());
  }

  void end_left_behind() const {
    for (const ProcessSeen& p : window_processes())
      if (p.pid != window_pid) ::kill(p.pid, SIGKILL);
  }

  // The lpstat of the window's first refresh once it waits for the scheduler;
  // `seen`, when given, receives the window's processes as the same look
  // found them (by a later look the worker may have reached its time-out).
  std::optional<ProcessSeen> blocked_lpstat(std::vector<ProcessSeen>* seen = nullptr) const {
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<ProcessSeen> processes = window_processes();
      for (const ProcessSeen& p : processes)
        if (p.command.starts_with("lpstat ")) {
          if (seen) *seen = processes;
          return p;
        }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Waits for the window to end; its raw wait status.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(window_pid, &status, WNOHANG) == window_pid) {
        window_pid = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  pid_t scheduler_pid = -1;
};

TEST_F(WindowWithStoppedScheduler, EveryWayTheWindowEndsEndsTheRefreshInFlight) {
  enum class End { CloseRequest, Signal, DisplayGone };
  struct Way {
    const char* name;
    End end;
    int signal;  // End::Signal: the signal sent to the window
  };
  const Way ways[] = {
      {"closed by the window system", End::CloseRequest, 0},
      {"SIGTERM", End::Signal, SIGTERM},
      {"SIGINT", End::Signal, SIGINT},
      {"SIGHUP", End::Signal, SIGHUP},
      // Xlib ends the program with its own message and exit status 1.
      {"X server gone", End::DisplayGone, 0},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (!xvfb) {
      auto session = test::XvfbSession::start();
      ASSERT_TRUE(session) << session.error();
      xvfb.emplace(std::move(*session));
    }
    start_window();
    auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
    ASSERT_TRUE(window) << "no window appeared";
    std::vector<ProcessSeen> processes;
    const auto lpstat = blocked_lpstat(&processes);
    ASSERT_TRUE(lpstat) << "the worker started no lpstat";
    const bool from_worker = std::any_of(processes.begin(), processes.end(), [&](const auto& p) {
      return p.pid == lpstat->parent &&
             p.command.find("--quorvix-status-snapshot-worker") != std::string::npos;
    });
    ASSERT_TRUE(from_worker) << "lpstat " << lpstat->pid << " of no worker:" << describe(processes);

    const auto ending = std::chrono::steady_clock::now();
    switch (way.end) {
      case End::CloseRequest:
        ASSERT_TRUE(xvfb->request_close(*window));
        break;
      case End::Signal:
        ASSERT_EQ(::kill(window_pid, way.signal), 0);
        break;
      case End::DisplayGone:
        xvfb.reset();
        break;
    }
    const auto status = wait_for_end(WINDOW_WAIT);
    ASSERT_TRUE(status) << "the window did not end";
    // Far sooner than the refresh's time-out would have ended the worker.
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 6s);
    switch (way.end) {
      case End::CloseRequest:
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        break;
      case End::Signal:
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == way.signal) << *status;
        break;
      case End::DisplayGone:
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
        break;
    }

    // The worker was reaped before the window ended, and its lpstat, killed
    // with the worker's group, is gone a moment later.
    std::vector<ProcessSeen> left = window_processes();
    for (int i = 0; i < 100 && !left.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      left = window_processes();
    }
    EXPECT_TRUE(left.empty()) << "left running by the window:" << describe(left);
    end_left_behind();
  }
}

// Besides the scheduler, the window's X server can be stopped (SIGSTOP), as a
// frozen display server is: every round trip of the window to it then waits.
class WindowWithStoppedDisplay : public WindowWithStoppedScheduler {
 protected:
  void TearDown() override {
    end_case();
    WindowWithStoppedScheduler::TearDown();
  }

  // Ends whatever one case left: the window with its processes; the display
  // goes on (a stopped server would not end when told to).
  void end_case() {
    if (window_pid > 0) {
      ::killpg(window_pid, SIGKILL);
      ::waitpid(window_pid, nullptr, 0);
      window_pid = -1;
    }
    end_left_behind();
    if (xvfb) ::kill(xvfb->pid(), SIGCONT);
  }

  void stop_display() const { ASSERT_EQ(::kill(xvfb->pid(), SIGSTOP), 0); }

  // Whether the window has opened a socket. Its signals are blocked by then:
  // it is connecting to the display, inside glfwInit.
  bool connecting_to_display() const {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(window_pid) + "/fd", ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(it->path(), unreadable).string().starts_with("socket:"))
        return true;
    }
    return false;
  }
};

TEST_F(WindowWithStoppedDisplay, ATerminationSignalEndsTheWindowWhoseDisplayDoesNotAnswer) {
  // Of two signals pending at once the system hands over the lower-numbered
  // first, so a second signal has a higher number than the first: the window
  // sees them in the order they were sent.
  struct Case {
    const char* name;
    // The display stops once the window shows a refresh in flight; else
    // before the window starts.
    bool shown;
    int first;
    int second;  // sent right after the first; 0: none
  };
  const Case cases[] = {
      {"SIGTERM during start-up", false, SIGTERM, 0},
      {"SIGHUP, then SIGTERM, during start-up", false, SIGHUP, SIGTERM},
      {"SIGTERM while shown", true, SIGTERM, 0},
      {"SIGINT, then SIGTERM, while shown", true, SIGINT, SIGTERM},
  };
  auto end_with = [&](const Case& c) {
    if (c.shown) {
      start_window();
      ASSERT_TRUE(xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS)) << "no window appeared";
      ASSERT_TRUE(blocked_lpstat()) << "the worker started no lpstat";
      stop_display();
      // A frame runs at least every second and asks the display for the
      // window's size: the frame loop soon waits for an answer that never comes.
      std::this_thread::sleep_for(1500ms);
    } else {
      stop_display();
      start_window();
      const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
      while (!connecting_to_display() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(connecting_to_display()) << "the window never connected to its display";
      std::this_thread::sleep_for(200ms);  // on to the wait for the server's first answer
    }

    ASSERT_EQ(::kill(window_pid, c.first), 0);
    if (c.second != 0) {
      ASSERT_EQ(::kill(window_pid, c.second), 0);
    }
    const auto status = wait_for_end(6s);
    ASSERT_TRUE(status) << "the window did not end within 6 s of the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.first) << *status;

    // Its worker, and the lpstat killed with the worker's group, are gone a
    // moment later.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::vector<ProcessSeen> left = window_processes();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      left = window_processes();
    }
    EXPECT_TRUE(left.empty()) << "left running by the window:" << describe(left);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_with(c);
    end_case();
  }
}

TEST_F(WindowUnderXvfb, RefreshesGoOnAfterTheProgramFileIsReplaced) {
  // The window runs from a folder of its own, where a newer copy then takes
  // the program's name by a rename, as a package upgrade does.
  test::TempDir install;
  const auto installed = install.path() / "quorvix-vexley";
  std::filesystem::copy_file(QV_VEXLEY_BINARY, installed);
  program = installed.string();
  auto shown = show_window();
  ASSERT_TRUE(shown) << "no window appeared";
  std::optional<Screenshot> shot;
  ASSERT_TRUE(enabled_buttons(shown->second, shot)) << "the first Snapshot never came";

  const auto upgrade = install.path() / "quorvix-vexley.new";
  std::filesystem::copy_file(QV_VEXLEY_BINARY, upgrade);
  std::filesystem::rename(upgrade, installed);
  // A queue that only a refresh after the upgrade can show.
  ASSERT_TRUE(run_tool({"/usr/sbin/lpadmin", "-p", "Upgraded", "-E", "-v", "file:///dev/null"}));

  // "Copy diagnostics" hands over the Snapshot on show. One more queue moves
  // the button down, so it is looked for before each click.
  std::optional<std::string> text;
  auto shows_upgraded = [&] { return text && text->find("Upgraded (idle)") != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!shows_upgraded() && std::chrono::steady_clock::now() < deadline) {
    const auto button = enabled_buttons(shown->second, shot);
    ASSERT_TRUE(button) << "the action buttons are gone";
    ASSERT_TRUE(xvfb->click((button->first.begin + button->first.end) / 2, button->second - 8));
    std::this_thread::sleep_for(500ms);
    text = xvfb->clipboard();
    xvfb->move_pointer(1200, 1000);  // so that the next click moves the pointer again
  }
  EXPECT_TRUE(shows_upgraded()) << "no Snapshot after the upgrade; the last diagnostics: "
                                << text.value_or("(none)");
}

// The window's state folder on a file system that stops answering: the
// first worker that reads it is stuck there, where SIGKILL does not end it
// until the file system is released. The scheduler, unlike the base's, keeps
// answering, so that the worker gets as far as the state folder.
class WindowWithStalledStateFolder : public WindowWithStoppedScheduler {
 protected:
  void SetUp() override { WindowUnderXvfb::SetUp(); }
};

TEST_F(WindowWithStalledStateFolder, EndsWithoutWaitingForAWorkerThatCannotDie) {
  enum class End { CloseRequest, Signal };
  const std::pair<const char*, End> ways[] = {{"closed by the window system", End::CloseRequest},
                                              {"SIGTERM", End::Signal}};
  const auto state = test::state_dir_of(home.path());
  for (const auto& [name, end] : ways) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(state);
    auto stalled = test::StalledFileSystem::mount(state);
    if (!stalled) GTEST_SKIP() << "no user-space file system here: " << stalled.error();
    start_window();
    auto window = xvfb->find_window("Quorvix Vexley", WINDOW_WAIT_MS);
    ASSERT_TRUE(window) << "no window appeared";
    const auto stuck = (*stalled)->stuck_requester(WINDOW_WAIT);
    ASSERT_TRUE(stuck) << "nothing read the state folder";
    const auto command =
        test::read_file("/proc/" + std::to_string(*stuck) + "/cmdline").value_or("");
    ASSERT_NE(command.find("--quorvix-status-snapshot-worker"), std::string::npos)
        << "stuck in the state folder: " << command;

    if (end == End::CloseRequest) {
      ASSERT_TRUE(xvfb->request_close(*window));
    } else {
      ASSERT_EQ(::kill(window_pid, SIGTERM), 0);
    }
    auto status = wait_for_end(6s);
    EXPECT_TRUE(status) << "the window did not end within 6 s";
    (*stalled)->release();
    if (!status) status = wait_for_end(WINDOW_WAIT);
    ASSERT_TRUE(status) << "the window did not end once its worker could die";
    if (end == End::CloseRequest) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    }

    // Left to the system, the worker dies of its SIGKILL once its request fails.
    std::vector<ProcessSeen> left = window_processes();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      left = window_processes();
    }
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
    end_left_behind();
  }
}

#endif  // QV_WINDOW_BUILT

}  // namespace
}  // namespace qv::bridge
