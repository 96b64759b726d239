// The status window left alone: it runs under a private X server (Xvfb,
// Mesa's software renderer) for a while (60 s by default, or the seconds
// given as the first argument) and the CPU time it used is read from
// /proc/<pid>/stat: the window process itself (utime + stime) and the
// processes it started and reaped (cutime + cstime: the refresh workers and
// their lpstat runs); of the window's own time, the share of its UI thread,
// which draws the frames. Goal: the window itself below 2 % of one core.
// Uses CUPS_SERVER when set, else starts a private scheduler with
// tests/cups/cups-fixture.sh, so that every worker's lpstat runs are real.
//
// One run for each ledger the window shows (all of them, or those named
// after the seconds): "none" (no ledger), "ordinary" (two ordinary jobs),
// "printer" and "error_code" (the same with that text of the first job
// 8 MiB long), "zero_width" (the same with the first job's printer U+200B
// ZERO WIDTH SPACE repeated 3 Mi times: 9 MiB of characters that take no
// width).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "job_history.h"
#include "ledger_file.h"
#include "qv/process.h"
#include "xvfb_session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

int run_fixture(const char* action, const fs::path& dir) {
  qv::process::Spec spec;
  spec.program = std::string(QV_SOURCE_DIR) + "/tests/cups/cups-fixture.sh";
  spec.args = {action, dir.string()};
  spec.stdout_mode = qv::process::Output::Null;
  spec.stderr_mode = qv::process::Output::Null;
  auto r = qv::process::run(spec);
  return r ? r->status : -1;
}

double percent(double cpu_seconds, double wall_seconds) { return 100.0 * cpu_seconds / wall_seconds; }

constexpr std::string_view LEDGER_CASES[] = {"none", "ordinary", "printer", "error_code",
                                             "zero_width"};
constexpr std::size_t LONG_TEXT_BYTES = 8 << 20;
constexpr std::size_t ZERO_WIDTH_CHARS = 3 << 20;

// Writes the ledger of `ledger_case` into the state folder of `home`.
void write_ledger(std::string_view ledger_case, const fs::path& home) {
  if (ledger_case == "none") return;
  std::vector<qv::test::LedgerJob> jobs = {
      {"intent-7f3a9c2e-5b1d-4c8a-9e6f-0a1b2c3d4e5f", "FAILED", "Shipping", "Shipping-42",
       "PRINTER_REJECTED", 2 * 3'600'000},
      {"intent-2", "COMPLETED", "Office", "Office-7", "", 3 * 3'600'000},
  };
  if (ledger_case == "printer") jobs[0].printer.assign(LONG_TEXT_BYTES, 'P');
  if (ledger_case == "error_code") jobs[0].error_code.assign(LONG_TEXT_BYTES, 'E');
  if (ledger_case == "zero_width") jobs[0].printer = qv::test::repeated("\u200B", ZERO_WIDTH_CHARS);
  qv::test::write_ledger_file(*qv::bridge::state_folder_path(home.string()), jobs);
}

// The window left alone for `seconds` with the ledger of `ledger_case`
// (under `scratch`); the figures are printed. 0 when the goal is met, 2 when
// not, 1 on a failure.
int measure(double seconds, std::string_view ledger_case, const std::string& cups_server,
            const fs::path& scratch) {
  const fs::path home = scratch / ("home-" + std::string(ledger_case));
  fs::create_directories(home);
  write_ledger(ledger_case, home);

  auto xvfb = qv::test::XvfbSession::start();
  if (!xvfb) {
    std::fprintf(stderr, "window_idle_bench: %s\n", xvfb.error().c_str());
    return 1;
  }

  qv::process::Spec spec;
  spec.program = QV_VEXLEY_BINARY;
  spec.env_overrides = {{"DISPLAY", xvfb->display()}, {"HOME", home.string()}};
  if (!cups_server.empty()) spec.env_overrides.emplace_back("CUPS_SERVER", cups_server);
  spec.new_process_group = true;
  spec.stdin_mode = qv::process::Input::Null;
  spec.stdout_mode = qv::process::Output::Null;
  spec.stderr_mode = qv::process::Output::Null;
  const auto launched = Clock::now();
  auto child = qv::process::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "window_idle_bench: %s\n", child.error().text().c_str());
    return 1;
  }
  const pid_t pid = child->pid;
  auto window = xvfb->find_window("Quorvix Vexley", 30'000);
  if (!window) {
    std::fprintf(stderr, "window_idle_bench: the window did not appear\n");
    ::killpg(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }
  xvfb->move_pointer(1200, 1000);  // outside the window: nothing hovered
  const auto appeared = Clock::now();
  const auto start_window = qv::test::cpu_times(pid);
  const auto start_ui = qv::test::thread_cpu_times(pid, pid);
  const auto start_xvfb = qv::test::cpu_times(xvfb->pid());

  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));

  const auto end_window = qv::test::cpu_times(pid);
  const auto end_ui = qv::test::thread_cpu_times(pid, pid);
  const auto end_xvfb = qv::test::cpu_times(xvfb->pid());
  const auto ended = Clock::now();
  xvfb->request_close(*window);
  int status = -1;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    status = -1;
    std::this_thread::sleep_for(50ms);
  }
  if (status == -1) {
    ::killpg(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  if (!start_window || !end_window || !start_ui || !end_ui || !start_xvfb || !end_xvfb) {
    std::fprintf(stderr, "window_idle_bench: cannot read /proc/<pid>/stat\n");
    return 1;
  }
  const double wall = std::chrono::duration<double>(ended - appeared).count();
  const double self = end_window->self - start_window->self;
  const double ui = end_ui->self - start_ui->self;
  const double children = end_window->children - start_window->children;
  const double server = end_xvfb->self - start_xvfb->self;
  std::printf(
      "window idle benchmark, ledger \"%.*s\": %.1f s after the window appeared (Xvfb %s, Mesa)\n",
      static_cast<int>(ledger_case.size()), ledger_case.data(), wall, xvfb->display().c_str());
  std::printf("  start-up to a mapped window: %.2f s wall, %.2f CPU s\n",
              std::chrono::duration<double>(appeared - launched).count(), start_window->self);
  std::printf("  window process:      %6.2f CPU s  %5.2f %% of one core\n", self, percent(self, wall));
  std::printf(
      "    its UI thread:     %6.2f CPU s  %5.2f %% of one core (the frames; the other threads are "
      "the refreshes and the GL driver)\n",
      ui, percent(ui, wall));
  std::printf("  processes it started:%6.2f CPU s  %5.2f %% of one core (refresh workers and their lpstat runs)\n",
              children, percent(children, wall));
  std::printf("  X server (Xvfb):     %6.2f CPU s  %5.2f %% of one core\n", server, percent(server, wall));
  std::printf("  window closed: %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "exit status 0" : "did not exit cleanly");
  const bool met = percent(self, wall) < 2.0;
  std::printf("goal (window below 2 %% of one core): %s\n", met ? "met" : "NOT met");
  std::fflush(stdout);
  return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::vector<std::string_view> cases(argv + std::min(argc, 2), argv + argc);
  if (cases.empty()) cases.assign(std::begin(LEDGER_CASES), std::end(LEDGER_CASES));
  for (std::string_view c : cases)
    if (std::find(std::begin(LEDGER_CASES), std::end(LEDGER_CASES), c) == std::end(LEDGER_CASES)) {
      std::fprintf(stderr,
                   "window_idle_bench: no ledger \"%s\" (none, ordinary, printer, error_code, "
                   "zero_width)\n",
                   std::string(c).c_str());
      return 1;
    }
  if (!qv::test::xvfb_installed()) {
    std::fprintf(stderr, "window_idle_bench: Xvfb is not installed\n");
    return 1;
  }
  const fs::path scratch =
      fs::temp_directory_path() / ("qv-window-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);

  std::string cups_server;
  bool own_cups = false;
  if (const char* s = std::getenv("CUPS_SERVER"); s && *s) {
    cups_server = s;
  } else if (run_fixture("start", scratch / "cups") == 0) {
    cups_server = (scratch / "cups" / "cups.sock").string();
    own_cups = true;
  } else {
    std::fprintf(stderr,
                 "window_idle_bench: no CUPS scheduler (the workers' lpstat runs fail fast)\n");
  }

  int result = 0;
  for (std::string_view c : cases)
    result = std::max(result, measure(seconds, c, cups_server, scratch));
  if (own_cups) run_fixture("stop", scratch / "cups");
  fs::remove_all(scratch);
  return result;
}
