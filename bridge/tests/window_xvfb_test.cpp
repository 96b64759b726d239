// The real status window under a private X server (Xvfb, Mesa's software
// renderer): it opens titled "Quorvix Vexley", shows the page once its first
// Snapshot has come, copies the diagnostics text, and exits 0 when closed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host_harness.h"
#include "palette.h"
#include "qv/process.h"
#include "status_text.h"

#ifdef QV_WINDOW_BUILT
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

class WindowUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed (" << test::XVFB_PROGRAM << ")";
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

  // Starts the window; with `fake_opener`, inside a private mount namespace
  // in which that script stands at /usr/bin/xdg-open.
  void start_window(const std::filesystem::path& fake_opener = {}) {
    process::Spec spec;
    spec.program = QV_VEXLEY_BINARY;
    if (!fake_opener.empty()) {
      spec.program = "/usr/bin/unshare";
      spec.args = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind \"$0\" /usr/bin/xdg-open && exec \"$1\"", fake_opener.string(),
                   QV_VEXLEY_BINARY};
    }
    spec.env_overrides = {{"DISPLAY", xvfb->display()},
                          {"HOME", home.path().string()},
                          {"LIBGL_ALWAYS_SOFTWARE", "1"},
                          // Mesa and the X libraries keep some memory to the end.
                          {"ASAN_OPTIONS", "detect_leaks=0"}};
    spec.new_process_group = true;
    spec.stdin_mode = process::Input::Null;
    spec.stdout_mode = process::Output::Null;
    spec.stderr_mode = process::Output::Null;
    auto child = process::spawn(spec);
    ASSERT_TRUE(child) << child.error().text();
    window_pid = child->pid;
  }

  // Waits for the window to end on its own; its exit code, or -1.
  int wait_for_exit(std::chrono::seconds limit) {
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

  std::string artefact(const std::string& name) { return (artefacts / name).string(); }

  std::optional<test::XvfbSession> xvfb;
  test::TempDir home;
  std::filesystem::path artefacts = std::filesystem::path(QV_BINARY_DIR) / "artefacts";
  pid_t window_pid = -1;
};

TEST_F(WindowUnderXvfb, ShowsThePageCopiesDiagnosticsAndClosesCleanly) {
  start_window();
  auto window = xvfb->find_window("Quorvix Vexley", 30'000);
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
  const auto deadline = std::chrono::steady_clock::now() + 30s;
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

  // "Copy diagnostics" puts the seven lines on the clipboard.
  const int click_x = (copy->first.begin + copy->first.end) / 2;
  const int click_y = copy->second - 8;
  std::optional<std::string> text;
  for (int attempt = 0; attempt < 3 && !(text && !text->empty()); ++attempt) {
    ASSERT_TRUE(xvfb->click(click_x, click_y));
    for (int i = 0; i < 40 && !(text && !text->empty()); ++i) {
      std::this_thread::sleep_for(100ms);
      text = xvfb->clipboard();
    }
  }
  ASSERT_TRUE(text && !text->empty()) << "nothing reached the clipboard";
  const std::string expected_prefix =
      "Quorvix Vexley 1.0.0\nPlatform: macos " + std::string(build_arch()) +
      "\nNative helper: /Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host"
      "\nBrowser registration: missing\nQueues: ";
  EXPECT_TRUE(text->starts_with(expected_prefix)) << *text;
  EXPECT_TRUE(text->ends_with("\nExtension activity: none recorded\nRecent jobs: 0")) << *text;
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 6) << *text;

  // "Copied" in green to the right of the button.
  xvfb->move_pointer(1200, 1000);
  std::this_thread::sleep_for(300ms);
  auto copied = test::take_screenshot(*xvfb, artefact("status-window-copied.png"));
  ASSERT_TRUE(copied);
  EXPECT_TRUE(has_text(*copied, copy->first.end, copy->second - 30, copy->first.end + 120,
                       copy->second + 5, OK_GREEN));
  EXPECT_FALSE(has_text(*shot, copy->first.end, copy->second - 30, copy->first.end + 120,
                        copy->second + 5, OK_GREEN))
      << "\"Copied\" before the click";

  // A close request from the window system ends the program with status 0.
  ASSERT_TRUE(xvfb->request_close(*window));
  EXPECT_EQ(wait_for_exit(10s), 0);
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
  auto window = xvfb->find_window("Quorvix Vexley", 30'000);
  ASSERT_TRUE(window);
  auto geometry = xvfb->geometry(*window);
  ASSERT_TRUE(geometry);
  xvfb->move_pointer(1200, 1000);
  // The links are there from the first frame on.
  std::optional<test::Screenshot> shot;
  std::optional<std::pair<int, int>> marketplace;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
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
  EXPECT_EQ(wait_for_exit(10s), 0);
}

#endif  // QV_WINDOW_BUILT

}  // namespace
}  // namespace qv::bridge
