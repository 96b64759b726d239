// The refresh thread's supervision of the status worker, against stand-in
// workers that misbehave on request and against the real worker mode.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "host_harness.h"
#include "worker_runner.h"
#include "worker_supervision.h"

namespace qv::bridge {
namespace {

using namespace std::chrono_literals;

// Starts the worker double binary in the mode named by args.
WorkerLaunch double_doing(std::vector<std::string> args) {
  return WorkerLaunch{std::string(QV_WORKER_DOUBLE), std::move(args)};
}

// Keeps a failure's full text, so tests can compare outcomes as strings.
std::string describe(const WorkerOutcome& outcome) {
  if (auto* f = std::get_if<WorkerFailed>(&outcome)) return "Failed: " + f->text;
  if (std::holds_alternative<WorkerTimedOut>(outcome)) return "TimedOut";
  return "Ready";
}

// Every path that forms an outcome reaps the worker: no child may be left.
class Supervision : public ::testing::Test {
 protected:
  // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children at all. Any
  // leftover worker, whether still running or a zombie, therefore fails the test.
  void TearDown() override {
    // Cleared first so that an errno left from earlier cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child process was left unreaped";
    EXPECT_EQ(errno, ECHILD);
  }
};

TEST_F(Supervision, WorkerThatPrintsASnapshotIsReady) {
  // The plain and the padded output must parse into the same snapshot.
  for (const char* mode : {"snapshot", "snapshot-padded"}) {
    SCOPED_TRACE(mode);
    WorkerOutcome outcome = supervise_worker(double_doing({mode}));
    auto* ready = std::get_if<WorkerReady>(&outcome);
    ASSERT_NE(ready, nullptr) << describe(outcome);
    EXPECT_EQ(ready->snapshot.host_path, "/opt/helper");
    EXPECT_TRUE(ready->snapshot.host_installed);
    ASSERT_EQ(ready->snapshot.queues.size(), 1u);
    EXPECT_EQ(ready->snapshot.queues[0], (PrinterQueue{"Office", true, "idle"}));
    EXPECT_FALSE(ready->snapshot.last_contact_ms);
  }
}

TEST_F(Supervision, FailuresAreReportedWithTheirExactText) {
  struct Case {
    WorkerLaunch launch;
    std::string failure;
  };
  // Empty output is reported as a parse error. A path that cannot be executed is reported as a
  // start failure that carries the OS error text.
  const Case cases[] = {
      {double_doing({"nothing"}),
       "the status worker returned invalid data (EOF while parsing a value at line 1 column 0)"},
      // The output is judged only after the exit status: a document does not help.
      {double_doing({"snapshot-exit1"}), "the status worker exited with exit status: 1"},
      {double_doing({"sigterm"}), "the status worker exited with signal: 15 (SIGTERM)"},
      {WorkerLaunch{"/nonexistent/quorvix-vexley", {"--quorvix-status-snapshot-worker"}},
       "the status worker could not be started (No such file or directory (os error 2))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(describe(supervise_worker(c.launch)), "Failed: " + c.failure);
  }
}

TEST_F(Supervision, OutputLargerThanAPipeHoldsIsReadWhole) {
  // 6 MiB is far more than a pipe buffer holds, so the output must be read while the worker runs,
  // or the worker would block on a full pipe. The checks confirm that every byte arrived
  // unchanged.
  constexpr std::size_t bytes = 6 * 1024 * 1024;
  WorkerOutcome outcome = supervise_worker(double_doing({"large", std::to_string(bytes)}));
  auto* ready = std::get_if<WorkerReady>(&outcome);
  ASSERT_NE(ready, nullptr) << describe(outcome).substr(0, 300);
  ASSERT_TRUE(ready->snapshot.warning);
  EXPECT_EQ(ready->snapshot.warning->size(), bytes);
  EXPECT_EQ(ready->snapshot.warning->find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(ready->snapshot.last_contact_ms, 7u);
}

TEST_F(Supervision, HangingWorkerIsKilledWithItsWholeGroupAfterTwelveSeconds) {
#ifdef __linux__
  // Orphans of the killed worker come to this process, so the test can see
  // how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#endif
  test::TempDir dir;
  // The "hang" double writes its own child's pid to this file and never exits.
  const std::string pid_file = (dir.path() / "grandchild.pid").string();
  const auto started = std::chrono::steady_clock::now();
  WorkerOutcome outcome = supervise_worker(double_doing({"hang", pid_file}));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(describe(outcome), "TimedOut");
  // The elapsed time is measured on the steady clock, so wall-clock changes cannot shorten or
  // stretch it.
  EXPECT_GE(elapsed, 12s);
  EXPECT_LT(elapsed, 14s);  // the first check after 12 s, plus generous slack

  std::ifstream in(pid_file);
  pid_t grandchild = -1;
  ASSERT_TRUE(in >> grandchild) << "the worker double wrote no pid";
#ifdef __linux__
  // The worker's own child was in its group: it died from the same SIGKILL.
  int status = 0;
  pid_t reaped = 0;
  // Polls for up to 200 × 10 ms for the grandchild, which the subreaper setting made a child of
  // this process.
  for (int i = 0; i < 200 && reaped == 0; ++i) {
    reaped = ::waitpid(grandchild, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(reaped, grandchild) << "the worker's child is still running";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
#else
  // Here the orphan is not this process's child. Signal 0 only probes for the process, and ESRCH
  // means it no longer exists.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(::kill(grandchild, 0), -1);
  EXPECT_EQ(errno, ESRCH);
#endif
}

TEST(WorkerTimeout, CountsWholeSeconds) {
  using std::chrono::milliseconds;
  // The limit is reached at 12 000 ms or more; negative and shorter durations never count as
  // expired.
  EXPECT_FALSE(worker_time_expired(milliseconds(-5)));
  EXPECT_FALSE(worker_time_expired(milliseconds(0)));
  EXPECT_FALSE(worker_time_expired(milliseconds(11'999)));
  EXPECT_TRUE(worker_time_expired(milliseconds(12'000)));
  EXPECT_TRUE(worker_time_expired(milliseconds(60'000)));
}

TEST_F(Supervision, RefreshSendsOneOutcomeThenAsksForARepaint) {
  auto [sender, receiver] = make_channel<WorkerOutcome>();
  int repaints = 0;
  bool outcome_before_repaint = false;
  // Runs synchronously: it supervises the worker, sends one outcome, then calls the repaint
  // callback once.
  run_status_worker(
      std::move(sender),
      [&, &rx = receiver] {
        ++repaints;
        // The outcome is on the channel by the time the window is woken.
        if (auto o = rx.try_receive()) outcome_before_repaint = std::holds_alternative<WorkerReady>(*o);
      },
      double_doing({"snapshot"}));
  EXPECT_EQ(repaints, 1);
  EXPECT_TRUE(outcome_before_repaint);
  // Only one outcome was sent, so the channel is now empty.
  EXPECT_FALSE(receiver.try_receive());
}

TEST_F(Supervision, RefreshWhoseReceiverIsGoneStillReapsTheWorker) {
  auto [sender, receiver] = make_channel<WorkerOutcome>();
  { auto gone = std::move(receiver); }
  int repaints = 0;
  // With the receiver gone the send fails, but the worker is still reaped and repaint is still
  // called once.
  run_status_worker(std::move(sender), [&] { ++repaints; }, double_doing({"snapshot"}));
  EXPECT_EQ(repaints, 1);
  // TearDown checks that the worker was reaped.
}

TEST_F(Supervision, RefreshThreadDeliversFromTheBackground) {
  auto [sender, receiver] = make_channel<WorkerOutcome>();
  // Atomic, because the background thread increments it while this thread reads it.
  std::atomic<int> repaints{0};
  start_refresh_thread(std::move(sender), [&] { ++repaints; }, double_doing({"sigterm"}));
  std::optional<WorkerOutcome> outcome;
  // Waits up to 1000 × 5 ms for the outcome from the background thread.
  for (int i = 0; i < 1000 && !outcome; ++i) {
    outcome = receiver.try_receive();
    if (!outcome) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(outcome);
  EXPECT_EQ(describe(*outcome), "Failed: the status worker exited with signal: 15 (SIGTERM)");
  // Repaint follows the send, so it may land slightly after the outcome is seen.
  for (int i = 0; i < 200 && repaints == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(repaints, 1);
}

TEST_F(Supervision, TheRealWorkerModeGivesASnapshot) {
  test::TempDir home;
  // The environment changes last only inside the lambda and are restored before the assertions
  // run.
  WorkerOutcome outcome = [&] {
    testing::ScopedEnv home_env("HOME", home.path().string());
    testing::ScopedEnv cups_env("CUPS_SERVER", testing::NO_SCHEDULER);
    return supervise_worker(WorkerLaunch{std::string(QV_VEXLEY_BINARY)});
  }();
  // An unreadable queue source still yields Ready, with empty queues and a warning, not a failure.
  ASSERT_TRUE(std::holds_alternative<WorkerReady>(outcome)) << describe(outcome);
  const Snapshot& snapshot = std::get<WorkerReady>(outcome).snapshot;
  EXPECT_FALSE(snapshot.host_path.empty());
  EXPECT_TRUE(snapshot.queues.empty());
  EXPECT_TRUE(snapshot.warning &&
              snapshot.warning->starts_with("Operating-system printer queues could not be read: "));
}

}  // namespace
}  // namespace qv::bridge
