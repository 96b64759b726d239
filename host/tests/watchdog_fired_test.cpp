// A watchdog that has fired ends the request where it stands: the main thread
// sees the killed command return while the process is still ending, and none
// of what it would do next may reach the disk. The fired watchdog is made to
// pause between the kill and the exit, so that moment is long and certain.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "envelope.h"
#include "host_harness.h"
#include "label_png.h"
#include "ledger.h"
#include "print_command.h"
#include "state_dir.h"
#include "submission.h"
#include "watchdog.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;

// Ends this process (a death-test child) with a line on standard error.
[[noreturn]] void give_up(const std::string& what) {
  const std::string line = "child: " + what + "\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(3);
}

// The death-test child: `lp` bound over /usr/bin/lp in a private mount
// namespace, then one in-process submission under a held ledger lock. What
// the request answers, if it ever does, is written to `answer`.
[[noreturn]] void submit_with_hanging_lp(const fs::path& lp, const fs::path& state_dir,
                                         const SubmitRequest& request, const fs::path& answer) {
  WATCHDOG_EXIT_PAUSE_MS.store(2000);
  if (::unshare(CLONE_NEWNS) != 0) give_up("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) give_up("make / private");
  if (::mount(lp.c_str(), std::string(LP_PATH).c_str(), nullptr, MS_BIND, nullptr) != 0)
    give_up("bind lp");

  RequestState state;
  state.state_dir = state_dir;
  state.ledger = new_ledger();
  auto lock = acquire_ledger_lock(state.state_dir);
  if (!lock) give_up(lock.error().message);
  state.lock = std::move(*lock);
  const ApiResult<json::Value> result = handle_submit(state, request);
  test::write_file(answer, result
                               ? json::to_compact(*result)
                               : std::string(result.error().code) + ": " + result.error().message);
  // The host would go on to answer and read the next request; give the
  // watchdog all the time it could need to end the process first.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  ::_exit(0);
}

TEST(WatchdogFired, SubmitThatTimesOutLeavesTheAttemptDispatchingAndTheLabelStaged) {
  if (!test::can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  test::TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  fs::create_directories(state_dir);
  const fs::path runs = dir.path() / "runs";
  const fs::path lp =
      test::write_script(dir.path() / "lp", "#!/bin/bash\necho run >> '" + runs.string() +
                                                "'\nsleep 60\necho 'request id is Late-1'\n");
  const fs::path answer = dir.path() / "answer";
  const std::string png = labels::make_png(40, 30);
  SubmitRequest request;
  request.intent_id = "timed-out";
  request.printer = "Office";
  request.title = "Shipping label";
  request.dpi = 203;
  request.payload = RasterPayload{"png", labels::to_base64(png), 40, 30};

  EXPECT_EXIT(submit_with_hanging_lp(lp, state_dir, request, answer),
              testing::ExitedWithCode(WATCHDOG_EXIT_STATUS),
              "^quorvix-print-host: PLATFORM_TIMEOUT \\(submit\\)\n$");

  EXPECT_EQ(test::read_file(runs), "run\n");
  EXPECT_FALSE(fs::exists(answer))
      << "the request went on: " << test::read_file(answer).value_or("");
  // What the next host process finds: the attempt as it was saved before lp
  // ran, and the label still staged for the sweep.
  auto saved = load_ledger(state_dir);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->jobs.count(request.intent_id), 1u);
  const JobRecord& record = saved->jobs.at(request.intent_id);
  EXPECT_EQ(record.state, "DISPATCHING");
  EXPECT_EQ(record.error_code, "");
  EXPECT_EQ(record.error_message, "");
  const auto staged = test::read_file(state_dir / "jobs" / staged_label_name(request.intent_id));
  ASSERT_TRUE(staged.has_value()) << "the staged label was removed";
  EXPECT_TRUE(*staged == png) << "the staged file no longer holds the label";
}

}  // namespace
}  // namespace qv::host
